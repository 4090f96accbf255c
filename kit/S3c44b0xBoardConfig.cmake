# The S3C44B0X board's firmware kit: find_package(S3c44b0xBoard) in a
# project configured with this package's arm-none-eabi.cmake toolchain
# file.  It gives
#   S3C44B0X_KIT_DIR   the installed sources: chip/ (s3c44b0x.h, arm.h,
#                      types.h), startup/first, startup/second (the two
#                      start-up families and their linker scripts), board/
#                      (console, services, LEDs, keys, bump heap)
#   s3c44b0x_image(NAME SOURCES ... [FAMILY first|second] [BASE ADDR]
#                  [THUMB] [PRINTF DOUBLE|INTEGER] [LIBS ...] [KEEP ...])
#                      NAME.elf, NAME.bin (raw, at BASE) and NAME.map,
#                      checked as the board's own images are: ARMv4T
#                      only, no Thumb code unless THUMB is given.
#
# The image's entry is Main (extern "C" void Main(void)), called by the
# start-up once the clock, memory controller, stacks and data are set up.
#   FAMILY first   (default) 66 MHz MCLK, the vector table at BASE, IRQs
#                  dispatched through the handler table (pISR_xxx) at the
#                  top of SDRAM
#   FAMILY second  40 MHz MCLK, interrupts off, IRQ hooks (startup.h)
#   BASE           link and load address (default 0x0c000000, the start
#                  of SDRAM)
#   THUMB          SOURCES are compiled to Thumb code; the start-up and the
#                  board library stay ARM, with interworking both ways
# With the board library's console: Uart_Init(0, 115200) at the family's
# clock, Uart_Printf, Uart_Getch, ...; Port_Init, Led_Display (bit mask,
# bits 0-2 = LED1-LED3), Delay (100 us units, Delay(0) calibrates),
# Key_Read (keys.h), malloc/free (bump heap).

cmake_minimum_required(VERSION 3.20)
get_filename_component(S3C44B0X_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}/../../s3c44b0x-board/kit" ABSOLUTE)

if(NOT CMAKE_CXX_COMPILER MATCHES "arm-none-eabi")
  message(FATAL_ERROR "S3c44b0xBoard: configure this project with the board's toolchain file:\n"
    "  cmake -S . -B build --toolchain ${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake")
endif()
get_property(_s3c_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(_s3c_lang C CXX ASM)
  if(NOT _s3c_lang IN_LIST _s3c_languages)
    enable_language(${_s3c_lang})
  endif()
endforeach()

set(FW_KIT_DIR ${S3C44B0X_KIT_DIR})
include(${S3C44B0X_KIT_DIR}/cmake/firmware.cmake)

function(s3c44b0x_image name)
  cmake_parse_arguments(K "THUMB" "FAMILY;BASE;PRINTF" "SOURCES;LIBS;KEEP" ${ARGN})
  if(K_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "s3c44b0x_image(${name}): unknown arguments ${K_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT K_SOURCES)
    message(FATAL_ERROR "s3c44b0x_image(${name}): no SOURCES")
  endif()
  if(NOT K_FAMILY)
    set(K_FAMILY first)
  endif()
  if(NOT K_BASE)
    set(K_BASE 0x0c000000)
  endif()
  set(hex "[0-9a-fA-F]")
  if(NOT K_BASE MATCHES "^0x0[cC][0-7]${hex}${hex}${hex}${hex}[048cC]$")
    message(FATAL_ERROR "s3c44b0x_image(${name}): BASE must be a word address in the SDRAM "
      "(0x0c000000 ... 0x0c7ffffc), not '${K_BASE}'")
  endif()
  set(kit ${S3C44B0X_KIT_DIR})
  set(ld ${CMAKE_CURRENT_BINARY_DIR}/${name}.ld)

  # The board library, built for this image: its base address and its
  # family's clock.
  set(board_defs BOARD_IMAGE_BASE=${K_BASE})
  if(K_FAMILY STREQUAL "first")
    add_library(${name}_startup OBJECT ${kit}/startup/first/first_family.S)
    target_include_directories(${name}_startup PRIVATE ${kit}/startup/first/variants/trialix)
    set(FIRST_RO_BASE ${K_BASE})
    set(FIRST_RW_BASE "ALIGN(4)")
    configure_file(${kit}/startup/first/first_family.ld.in ${ld} @ONLY)
    set(extra "")
  elseif(K_FAMILY STREQUAL "second")
    add_library(${name}_startup OBJECT ${kit}/startup/second/tastel/vector.S ${kit}/startup/second/tastel/SysInit.S)
    target_include_directories(${name}_startup PUBLIC ${kit}/startup/second)
    list(APPEND board_defs BOARD_UART_DEFAULT_MCLK=40000000 BOARD_WDT_PRESCALER=0x27)
    # The family's script at BASE; the board library's heap starts after
    # the zero-initialised data.
    file(READ ${kit}/startup/second/image.ld script)
    string(REPLACE ". = 0x0c000000;" ". = ${K_BASE};" script "${script}")
    file(WRITE ${ld} "${script}\nPROVIDE(__zi_limit = __EndOfBSS);\n")
    set(extra ${kit}/startup/second/main_shim.cpp)   # main -> Main
  else()
    message(FATAL_ERROR "s3c44b0x_image(${name}): FAMILY is first or second, not '${K_FAMILY}'")
  endif()
  fw_target_flags(${name}_startup)

  add_library(${name}_board OBJECT
    ${kit}/board/console.cpp ${kit}/board/services.cpp ${kit}/board/cxx_runtime.cpp
    ${kit}/board/leds.cpp ${kit}/board/keys.cpp ${extra})
  fw_target_flags(${name}_board)
  target_include_directories(${name}_board PUBLIC ${kit}/board ${kit}/board/variants/trialix)
  target_compile_definitions(${name}_board PUBLIC ${board_defs})
  if(K_THUMB)
    # Returns into Thumb callers and calls through Thumb pointers.
    target_compile_options(${name}_startup PRIVATE -mthumb-interwork)
    target_compile_options(${name}_board PRIVATE -mthumb-interwork)
    set(thumb THUMB)
  else()
    set(thumb "")
  endif()

  fw_image(${name}
    LDSCRIPT ${ld}
    SOURCES ${K_SOURCES}
    LIBS ${name}_startup ${name}_board ${K_LIBS}
    KEEP ${K_KEEP}
    PRINTF ${K_PRINTF}
    ${thumb})
endfunction()
