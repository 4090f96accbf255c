# Optional parts of the host build.  A part whose packages are missing is
# left out: the rest still builds, the configure step names what it left out
# once (vb_parts_summary at the end), and the tests that need the part are
# registered as skipped tests that give the reason.  With
# -DVB_REQUIRE_ALL=ON (./test.sh sets it, after tools/deps.sh has installed
# everything) a missing part stops the configure instead, and the tests
# that look for a program at run time fail instead of skipping.

option(VB_REQUIRE_ALL "every optional part must be there (SDL2, libusb, mingw-w64, Wine, pybind11, help2man)" OFF)
set_property(GLOBAL PROPERTY VB_PARTS_LEFT_OUT "")

# vb_part_missing(PART REASON): PART cannot be built; REASON says what is
# missing and which package brings it.
function(vb_part_missing part reason)
  if(VB_REQUIRE_ALL)
    message(FATAL_ERROR "VB_REQUIRE_ALL: ${part}: ${reason}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VB_PARTS_LEFT_OUT "${part}: ${reason}")
endfunction()

# vb_skipped_test(NAME REASON): a test that reports itself skipped with REASON
# (the part it would test is not built).
function(vb_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# vb_parts_summary(): one message naming every part left out.
function(vb_parts_summary)
  get_property(out GLOBAL PROPERTY VB_PARTS_LEFT_OUT)
  if(out)
    list(JOIN out "\n  " text)
    message(WARNING "Left out of this build (tools/deps.sh test installs everything):\n  ${text}")
  endif()
endfunction()
