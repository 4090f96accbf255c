# Helpers for firmware images: every image is an ELF, a raw .bin at its link
# address and a .map, and is rejected when it holds Thumb code or an
# instruction the ARM7TDMI (ARMv4T) does not have.

set(FW_CPU_FLAGS -mcpu=arm7tdmi -marm -mfloat-abi=soft --specs=picolibc.specs)
set(FW_COMMON_FLAGS ${FW_CPU_FLAGS} -Os -g -ffunction-sections -fdata-sections
    -Wall -Wextra -Wno-unused-parameter)
set(FW_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-unwind-tables
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)

set(FW_CHIP_DIR ${CMAKE_SOURCE_DIR}/chip)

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

# fw_image(NAME LDSCRIPT script SOURCES ... [LIBS ...] [LINK_FLAGS ...])
function(fw_image name)
  cmake_parse_arguments(FW "" "LDSCRIPT" "SOURCES;LIBS;LINK_FLAGS" ${ARGN})
  add_executable(${name} ${FW_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
    LINK_DEPENDS ${FW_LDSCRIPT})
  fw_target_flags(${name})
  target_link_libraries(${name} PRIVATE ${FW_LIBS})
  target_link_options(${name} PRIVATE ${FW_CPU_FLAGS} -nostartfiles
    -T ${FW_LDSCRIPT} -Wl,--gc-sections
    -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map ${FW_LINK_FLAGS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}>
            $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check-armv4t.sh $<TARGET_FILE:${name}>
            ${CMAKE_OBJDUMP} ${CMAKE_READELF}
    VERBATIM)
endfunction()
