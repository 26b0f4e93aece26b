/* brm-webview: the editor's page view, in a process of its own.
 *
 * usage: brm-webview http://127.0.0.1:PORT/?token=...
 *
 * Opens a GtkPlug holding a WebKit view of the editor's loopback bridge, prints the plug's window
 * id on its own line on stdout and runs GTK's main loop until its stdin ends (the editor closed
 * it, or the host process died), the embedding window goes away or its parent dies. The view
 * stays on the bridge's origin: other addresses and new windows are refused. Nothing is kept
 * on disk (ephemeral storage). */
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static char origin[128];

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data)
{
    (void)data;
    char buffer[256];
    gsize got = 0;
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return FALSE;
    }
    GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, NULL);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return FALSE;
    }
    return TRUE;
}

static gboolean same_origin(const char* uri)
{
    size_t n = strlen(origin);
    return uri != NULL && strncmp(uri, origin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data)
{
    (void)view;
    (void)data;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!same_origin(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

int main(int argc, char** argv)
{
    /* Our parent is the host: end with it. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;
    if (argc != 2 || strncmp(argv[1], "http://127.0.0.1:", 17) != 0) {
        fprintf(stderr, "usage: brm-webview http://127.0.0.1:PORT/...\n");
        return 2;
    }
    const char* rest = argv[1] + 17;
    size_t port = strspn(rest, "0123456789");
    if (port == 0 || port > 5) {
        fprintf(stderr, "brm-webview: not a loopback address\n");
        return 2;
    }
    snprintf(origin, sizeof origin, "http://127.0.0.1:%.*s", (int)port, rest);

    /* The editor embeds an X11 window. */
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "brm-webview: no display\n");
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    /* Software drawing: an idle page then costs next to nothing. */
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), NULL);

    GtkWidget* plug = gtk_plug_new(0);
    g_signal_connect(plug, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
    gtk_widget_show_all(plug);
    webkit_web_view_load_uri(view, argv[1]);

    printf("%lu\n", (unsigned long)gtk_plug_get_id(GTK_PLUG(plug)));
    fflush(stdout);

    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_channel_set_encoding(input, NULL, NULL);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);

    gtk_main();
    return 0;
}
