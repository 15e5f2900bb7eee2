// What the leak checker leaves out of its report for this test program: memory that system libraries
// keep for the whole process.

extern "C" const char* __lsan_default_suppressions() {
    // glibc keeps the parsed locale path (LOCPATH) once a library loaded with FFmpeg asks for a locale.
    return "leak:__argz_add_sep\n";
}
