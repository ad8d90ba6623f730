// Nothing of its own: the target that compiles the headers every test file
// includes once, for the test programs to reuse (tests/CMakeLists.txt).
