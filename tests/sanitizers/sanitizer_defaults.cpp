//
// sanitizer_defaults.cpp
//
// The sanitizers' settings of a sanitizer build, compiled into every program
// and test program of it: the same checks hold whoever starts a program (a
// test, ctest, a hand), without environment variables. Variables such as
// ASAN_OPTIONS still add to these or override them (the test command sets the
// report files that way).
//

#if defined(__SANITIZE_ADDRESS__)

extern "C" const char* __asan_default_options()
{
	return "detect_leaks=1:check_initialization_order=1";
}

extern "C" const char* __ubsan_default_options()
{
	return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __lsan_default_options()
{
	return "print_suppressions=0";
}

// glibc keeps the character-set converter of every stream opened with
// ",ccs=UTF-8" (the file logger's streams) after fclose: about 416 bytes per
// open, allocated in __gconv_lookup_cache and never released. A fault of the
// C library, not of this code, and the only leak that is not reported.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:__gconv_lookup_cache\n";
}

#endif

#if defined(__SANITIZE_THREAD__)

// POCO and OpenSSL come from Debian's packages, built without the sanitizer:
// their reference counts and locks are invisible to it, and the frees and
// closes they make on the last release look like races with the threads that
// used the object before. Accesses that the uninstrumented libraries make are
// therefore not judged; every access of the system's own code still is.
extern "C" const char* __tsan_default_options()
{
	return "ignore_noninstrumented_modules=1:second_deadlock_stack=1";
}

#endif
