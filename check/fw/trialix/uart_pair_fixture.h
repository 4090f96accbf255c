// UartPair, the test console's image with the menu of the UART tests that
// Trialix's menu does not offer: the image, and its menu byte for byte.
#pragma once

#include "check/fw/image_fixture.h"

namespace trialix {

inline const fwtest::Image kUartPair{"tests/UartPair.elf", "Select the function to test?", 5000, 0};

inline const char* const kPairMenu =
    "\r\n\r\n\r\n             S3C44B0X UART two-board tests\r\n\r\n"
    " 1:AFC Tx (com2)    2:AFC Rx (com1)    3:IrDA Tx          4:IrDA Rx         \r\n"
    " 5:BDMA Rx         \r\n"
    "\r\nSelect the function to test?";

}  // namespace trialix
