/* Preloaded into the Quenby processes that the app tests open windows in:
   libraries a process closes stay mapped until it ends. The leak checker
   runs at exit and names a leak by the library its allocation came from;
   the system's GL driver, closed when the window goes, would leave only
   addresses that no suppression can name (tests/lsan.supp). Leak detection
   itself is untouched. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
