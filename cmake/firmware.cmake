# Helpers for firmware images: every image is an ELF, a raw .bin at its link
# address and a .map, and is rejected when it holds Thumb code (unless it
# asks for Thumb) or an instruction the ARM7TDMI (ARMv4T) does not have.
# The firmware kit (kit/) installs this file and includes it with
# FW_KIT_DIR set to the installed copy of chip/, startup/, board/, cmake/.

set(FW_CPU_FLAGS -mcpu=arm7tdmi -marm -mfloat-abi=soft --specs=picolibc.specs)
set(FW_COMMON_FLAGS ${FW_CPU_FLAGS} -Os -g -ffunction-sections -fdata-sections
    -Wall -Wextra -Wno-unused-parameter)
set(FW_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-unwind-tables
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)

if(NOT FW_KIT_DIR)
  set(FW_KIT_DIR ${CMAKE_SOURCE_DIR})
endif()
set(FW_CHIP_DIR ${FW_KIT_DIR}/chip)

# fw_target_flags(target): compile flags for a firmware library or image.
function(fw_target_flags tgt)
  target_compile_options(${tgt} PRIVATE ${FW_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${FW_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:C>:-std=c11>)
  target_include_directories(${tgt} PUBLIC ${FW_CHIP_DIR})
endfunction()

# fw_library(NAME sources...): a static library of firmware objects.
function(fw_library name)
  add_library(${name} STATIC ${ARGN})
  fw_target_flags(${name})
endfunction()

# fw_keep(TARGET [INTERFACE] SYMBOLS...): keep these routines (or data) in
# the image TARGET, or with INTERFACE in every image that links the library
# TARGET, although nothing in the image refers to them: --gc-sections drops
# them otherwise, and the tests call them by symbol.  (This GCC ignores
# __attribute__((retain)), hence the link-time roots.)  The one way images
# and libraries keep such entries; fw_image's KEEP goes through it too.
function(fw_keep tgt)
  set(scope PRIVATE)
  set(syms ${ARGN})
  if(syms)
    list(GET syms 0 first)
    if(first STREQUAL "INTERFACE")
      set(scope INTERFACE)
      list(REMOVE_AT syms 0)
    endif()
  endif()
  list(TRANSFORM syms PREPEND "-Wl,--undefined=")
  target_link_options(${tgt} ${scope} ${syms})
endfunction()

# The picolibc printf flavour of an image (its tinystdio vfprintf, beneath
# printf, sprintf, vsnprintf and kin), chosen by fw_image's PRINTF and
# nowhere else:
#   DOUBLE   picolibc's default: integers, strings and floating point (%f,
#            %e, %g); about 11.7 KB of image, about 400 bytes of stack
#            with %f.  For images that print floating point (Trialix).
#   INTEGER  integers, strings and characters only (%f prints "*float*");
#            about 3-4 KB, about 250 bytes of stack.
# Only the link line selects the flavour: picolibc.specs turns
# -DPICOLIBC_INTEGER_PRINTF_SCANF into --defsym vfprintf=__i_vfprintf (and
# the same for vfscanf).  An image that names no flavour gets DOUBLE.
function(fw_printf_flags out flavour)
  if(flavour STREQUAL "" OR flavour STREQUAL "DOUBLE")
    set(${out} "" PARENT_SCOPE)
  elseif(flavour STREQUAL "INTEGER")
    set(${out} -DPICOLIBC_INTEGER_PRINTF_SCANF PARENT_SCOPE)
  else()
    message(FATAL_ERROR "fw_image: PRINTF takes DOUBLE or INTEGER, not '${flavour}'")
  endif()
endfunction()

# fw_image(NAME LDSCRIPT script SOURCES ... [LIBS ...] [KEEP symbols...]
#          [PRINTF DOUBLE|INTEGER] [LINK_FLAGS ...] [THUMB])
# THUMB: the image's own SOURCES are compiled to Thumb code (interworking;
# the libraries stay ARM and must be built with -mthumb-interwork), and
# the check lets Thumb code through.
function(fw_image name)
  cmake_parse_arguments(FW "THUMB" "LDSCRIPT;PRINTF" "SOURCES;LIBS;KEEP;LINK_FLAGS" ${ARGN})
  if(FW_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fw_image(${name}): unknown arguments ${FW_UNPARSED_ARGUMENTS}")
  endif()
  fw_printf_flags(printf_flags "${FW_PRINTF}")
  add_executable(${name} ${FW_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
    LINK_DEPENDS ${FW_LDSCRIPT})
  fw_target_flags(${name})
  target_link_libraries(${name} PRIVATE ${FW_LIBS})
  target_link_options(${name} PRIVATE ${FW_CPU_FLAGS} -nostartfiles
    -T ${FW_LDSCRIPT} -Wl,--gc-sections
    -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map ${printf_flags} ${FW_LINK_FLAGS})
  if(FW_KEEP)
    fw_keep(${name} ${FW_KEEP})
  endif()
  set(thumb "")
  if(FW_THUMB)
    target_compile_options(${name} PRIVATE -mthumb -mthumb-interwork)
    set(thumb thumb)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}>
            $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND sh ${FW_KIT_DIR}/cmake/check-armv4t.sh $<TARGET_FILE:${name}>
            ${CMAKE_OBJDUMP} ${CMAKE_READELF} ${thumb}
    VERBATIM)
endfunction()
