# examples/thumb: Main runs as Thumb code; the LEDs walk LED3, LED2, LED1,
# LED2, 50 ms a step; a key press is counted on the console.
expect "Main is Thumb code"
expect-leds 001 within 0.5
expect-leds 010 within 0.06
expect-leds 100 within 0.06
expect-leds 010 within 0.06
expect-leds 001 within 0.06
press 3
wait 0.01
release 3
expect "press 1" within 0.1
press 1
wait 0.01
release 1
expect "press 2" within 0.1
