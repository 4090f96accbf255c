// Exception reports and interrupt-controller set-up shared by the images
// of the first start-up family (the test console, its extended build and
// the LCD demo).
#ifndef TESTS_EXCEPTIONS_H
#define TESTS_EXCEPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

// Installs the exception reports and sets up the interrupt controller.
void Isr_Init(void);
// Exception reports stored in the handler table: they print and stop.
void HaltUndef(void);
void HaltSwi(void);
void HaltPabort(void);
void HaltDabort(void);

#ifdef __cplusplus
}
#endif

#endif
