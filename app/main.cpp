// Quenby: the desktop app. Everything is in app/ so other programs (and the
// tests) can reach the same entry.
#include "app/app.h"

int main(int argc, char** argv) {
    return app_main(argc, argv);
}
