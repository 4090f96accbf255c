# examples/hello: the greeting, LED1 blinking (0.1 s on, 0.1 s off), and
# each key named on the console and toggling LED2.
expect "Hello from hello, built with the S3C44B0X firmware kit"
expect "Press a key (0-3)"
expect-leds 1x0 within 0.5
expect-leds 0x0 within 0.2
expect-leds 1x0 within 0.2
press 2
wait 0.01
release 2
expect "key 2" within 0.1
expect-leds x1x within 0.01
press 0
wait 0.01
release 0
expect "key 0" within 0.1
expect-leds x0x within 0.01
