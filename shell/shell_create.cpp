// A shell is its state with the commands that change it registered in its
// session: the one place the two come together, so that the state's code
// never calls the commands' code, and the commands stand on the state.
#include "shell/shell_internal.h"

ShellState* shell_create(Session* session) {
    ShellState* state = shell_state_new(session);
    shell_register_commands(state);
    return state;
}
