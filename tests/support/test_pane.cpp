// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for pane modules in the loader's tests, built twice: with the entry point (a module
// that loads and makes no pane) and without it (SNQ_TEST_NO_ENTRY_POINT: a shared library that
// is not a pane). They use nothing of the program, so any test program can load them.
#ifndef SNQ_TEST_NO_ENTRY_POINT
extern "C" __attribute__((visibility("default"))) void* SNQPrefPaneCreate(const void*) {
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int snqTestNotAPane() {
    return 1;
}
#endif
