// The two session configurations, both copied from the editor command table:
// the app's, which carries only the generic commands the shell builds on, and
// the headless scene-editing session, which carries every editor command.
#include "editor/editor_internal.h"

Session* session_new_app(void) {
    Session* session = session_create("app", node_new(node_class_find("Node"), "Main"));
    static const char* const k_app_ops[] = {"ops", "changes", "batch", "quit"};
    for (const char* name : k_app_ops) session_register(session, editor_op_find(name));
    return session;
}

Session* session_new_headless(void) {
    Session* session = session_create("headless", node_new(node_class_find("Node2D"), "Main"));
    for (int32_t i = 0; i < editor_op_count(); i++) session_register(session, editor_op_at(i));
    return session;
}
