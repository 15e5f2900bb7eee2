// A library for the library-loading tests.

extern "C" __attribute__((visibility("default"))) int TestLibraryAnswer() {
    return 42;
}
