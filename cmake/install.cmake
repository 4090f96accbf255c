# Installation (cmake --install build --prefix P) and the Debian package
# (cpack -G DEB in the build folder):
#   P/bin                         vboard, dnwsend, lumivo
#   P/lib/python3/dist-packages   the Python module vboard (on Debian's
#                                 python3 path for P = /usr and /usr/local)
#   P/share/s3c44b0x-board/images the firmware images: ELF, raw BIN, map
#   P/share/man/man1              the programs' manual pages (help2man)
#   P/share/s3c44b0x-board/kit,   the firmware kit, the CMake package
#   P/share/cmake/S3c44b0xBoard   S3c44b0xBoard (kit/)

set(VB_IMAGES_DEST ${CMAKE_INSTALL_DATADIR}/s3c44b0x-board/images)
set(VB_PYTHON_DEST lib/python3/dist-packages)

set(vb_programs vboard dnwsend)
if(TARGET lumivo)
  list(APPEND vb_programs lumivo)
endif()
install(TARGETS ${vb_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(TARGET vboard_py)
  install(TARGETS vboard_py LIBRARY DESTINATION ${VB_PYTHON_DEST} COMPONENT programs)
endif()

# Every image of the firmware build, in the build's own folders (the Python
# module's fw_image("tests/Trialix.elf") finds them there), without the
# tests' fixture images.
install(DIRECTORY ${FW_BINARY_DIR}/ DESTINATION ${VB_IMAGES_DEST} COMPONENT images
        FILES_MATCHING PATTERN "*.elf" PATTERN "*.bin" PATTERN "*.map"
        PATTERN CMakeFiles EXCLUDE PATTERN fixtures EXCLUDE)

# Manual pages from the programs' --help.
if(HELP2MAN)
  set(vb_man_names "vboard=run firmware images on the virtual S3C44B0X board"
                   "dnwsend=send a file to the board's download monitor in DNW framing"
                   "lumivo=toggle the S3C44B0X board's LEDs over USB")
  set(man_files "")
  foreach(entry ${vb_man_names})
    string(REGEX REPLACE "=.*" "" prog "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" what "${entry}")
    if(NOT TARGET ${prog})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${what}
              --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "Manual page of ${prog}"
      VERBATIM)
    list(APPEND man_files ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_files})
  install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
else()
  vb_part_missing("the manual pages" "help2man not found (help2man)")
endif()

# The Debian package: everything above, installed under /usr.
set(CPACK_PACKAGE_NAME s3c44b0x-board)
set(CPACK_PACKAGE_VENDOR "S3C44B0X board software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual S3C44B0X board, its firmware images, host tools and firmware kit")
set(CPACK_PACKAGE_CONTACT "S3C44B0X board developers <board@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
find_program(VB_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The kit's users build with Debian's cross toolchain.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cmake, gcc-arm-none-eabi, picolibc-arm-none-eabi, libstdc++-arm-none-eabi-picolibc, gdb-multiarch")
include(CPack)
