# The CPU engine: Unicorn 2.0.1 as Debian ships it, rebuilt from Debian's
# own source package (the same version as the installed libunicorn-dev) with
# one mend, the ARM target only, in the build tree.
#
# The mend (cmake/unicorn/stores-at-full-speed.patch): this release keeps no
# dirty bitmap, so every RAM page reads as "clean" and every guest store to
# RAM takes the softmmu's slow path (notdirty_write, which allocates and
# frees a page collection to look for translated code to invalidate), about
# 20x slower than a load, whatever the memory map.  With the mend a store to
# a page that holds no translated code drops the page's slow-path flag from
# that TLB entry, and translating the first block in a page sets it again,
# so stores over code still invalidate it.  While a memory-write hook is
# installed every store keeps the slow path, where the hook is called (the
# TLB is flushed when one is added), as in Debian's build.
#
# Sets UNICORN_LIB (a target or a library path) and UNICORN_INC.  Without
# the source package (no deb-src line, no network) or with
# -DVBOARD_MENDED_UNICORN=OFF, Debian's library is used as it is.
option(VBOARD_MENDED_UNICORN "Build the CPU engine from Debian's source with the fast-store mend" ON)

find_library(DEBIAN_UNICORN_LIB unicorn REQUIRED)
find_path(DEBIAN_UNICORN_INC unicorn/unicorn.h REQUIRED)
set(UNICORN_LIB ${DEBIAN_UNICORN_LIB})
set(UNICORN_INC ${DEBIAN_UNICORN_INC})
set(VBOARD_UNICORN_KIND "Debian's libunicorn")

if(VBOARD_MENDED_UNICORN)
  set(uc_dir ${CMAKE_BINARY_DIR}/unicorn)
  set(uc_patch ${CMAKE_CURRENT_LIST_DIR}/unicorn/stores-at-full-speed.patch)
  execute_process(COMMAND dpkg-query -W -f=\${Version} libunicorn-dev
                  OUTPUT_VARIABLE uc_version RESULT_VARIABLE rc ERROR_QUIET)
  # The source version: the binary's without a binNMU suffix (+bN).
  string(REGEX REPLACE "\\+b[0-9]+$" "" uc_src_version "${uc_version}")
  string(REGEX REPLACE "-[^-]*$" "" uc_upstream "${uc_src_version}")
  set(uc_src ${uc_dir}/unicorn-engine-${uc_upstream})
  set(uc_ok FALSE)
  if(rc EQUAL 0 AND uc_version)
    file(MAKE_DIRECTORY ${uc_dir})
    # The marker holds the hash of the mend the source was patched with: a
    # source patched with another one is unpacked afresh from the fetched
    # package and built again.
    file(MD5 ${uc_patch} uc_patch_md5)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${uc_patch})   # a changed mend configures again
    set(uc_marker "")
    if(EXISTS ${uc_src}/.vboard-patched)
      file(READ ${uc_src}/.vboard-patched uc_marker)
    endif()
    if(EXISTS ${uc_src}/.vboard-patched AND NOT uc_marker STREQUAL uc_patch_md5)
      file(GLOB uc_dsc ${uc_dir}/unicorn-engine_*.dsc)
      message(STATUS "The engine's mend changed: unpacking Debian's source of unicorn-engine again")
      file(REMOVE_RECURSE ${uc_src} ${uc_dir}/build ${uc_dir}/ep)
      if(uc_dsc)
        execute_process(COMMAND dpkg-source -q -x --no-check ${uc_dsc} WORKING_DIRECTORY ${uc_dir}
                        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      endif()
      set(rc 0)
    endif()
    if(NOT EXISTS ${uc_src}/.vboard-patched)
      if(NOT EXISTS ${uc_src}/CMakeLists.txt)
        message(STATUS "Fetching Debian's source of unicorn-engine ${uc_src_version}")
        execute_process(COMMAND apt-get source -qq unicorn-engine=${uc_src_version}
                        WORKING_DIRECTORY ${uc_dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
          message(WARNING "Debian's source of unicorn-engine is not reachable (${err}); using Debian's library "
                          "(RAM stores stay on the engine's slow path). A deb-src line for this suite "
                          "(tools/deps.sh adds one) lets the build fetch it.")
        endif()
      endif()
      if(NOT EXISTS ${uc_src}/CMakeLists.txt AND rc EQUAL 0)
        message(WARNING "Debian's source of unicorn-engine was fetched but not unpacked in ${uc_dir} "
                        "(dpkg-source, from dpkg-dev, unpacks it); using Debian's library")
      endif()
      if(EXISTS ${uc_src}/CMakeLists.txt)
        execute_process(COMMAND patch -p1 -N -s -i ${uc_patch} WORKING_DIRECTORY ${uc_src} RESULT_VARIABLE rc)
        if(rc EQUAL 0)
          file(WRITE ${uc_src}/.vboard-patched "${uc_patch_md5}")
        else()
          message(WARNING "the fast-store mend does not apply to ${uc_src}; using Debian's library")
        endif()
      endif()
    endif()
    if(EXISTS ${uc_src}/.vboard-patched)
      set(uc_ok TRUE)
    endif()
  endif()
  if(uc_ok)
    include(ExternalProject)
    set(uc_lib ${uc_dir}/build/libunicorn.so.2)
    ExternalProject_Add(unicorn_mended
      PREFIX ${uc_dir}/ep
      SOURCE_DIR ${uc_src}
      BINARY_DIR ${uc_dir}/build
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=arm -DUNICORN_BUILD_TESTS=OFF
                 -DUNICORN_INSTALL=OFF -DBUILD_SHARED_LIBS=ON
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${uc_lib})
    add_library(unicorn_engine SHARED IMPORTED GLOBAL)
    set_target_properties(unicorn_engine PROPERTIES IMPORTED_LOCATION ${uc_lib} IMPORTED_SONAME libunicorn.so.2)
    add_dependencies(unicorn_engine unicorn_mended)
    set(UNICORN_LIB unicorn_engine)
    set(UNICORN_INC ${uc_src}/include)
    set(VBOARD_UNICORN_KIND "unicorn-engine ${uc_src_version} with the fast-store mend (${uc_lib})")
  endif()
endif()
message(STATUS "CPU engine: ${VBOARD_UNICORN_KIND}")
