// Sanitizer settings of every test program, read by the sanitizer runtimes at start: any report
// ends the program with a failure, and leaks are looked for at exit. They are compiled into the
// programs so that a test run directly, outside CTest, behaves as under it.
extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "exitcode=23";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

}  // extern "C"
