// The translation unit that builds the test programs' precompiled header
// (GoogleTest and the harness; check/CMakeLists.txt).
