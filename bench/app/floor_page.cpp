// The floor of the start-up benchmark: the least any GTK + WebKitGTK program pays to show a
// page. One window of the main window's size with one web view that loads a static HTML file
// (the signed-in page, saved without its scripts) and nothing else. Bench only.
//
//   norvane_floor_page <page.html> [width height]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: norvane_floor_page <page.html> [width height]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    const int width = argc > 3 ? std::atoi(argv[2]) : 975;
    const int height = argc > 3 ? std::atoi(argv[3]) : 610;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Norvane");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The program's own view settings, so the two pay the same for painting.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);

    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    gchar* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(file);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
