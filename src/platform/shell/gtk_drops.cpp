// Files dragged in from another application: the view reports the drag's enter, moves, drop
// and leave to the page as events with the files' paths; a drop never navigates the view.
// Drags inside the page stay with the page's own drag and drop.
#include "platform/shell/gtk_shell.h"
#include "util/json.h"

namespace glyphbarn_lib::platform {

namespace json = util::json;

namespace {

// The only target requested from outside drags; the static interned atom compares equal across
// calls.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another application (drags inside the page have a source widget).
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  // A drag that offers no text/uri-list target, such as plain text only, is left to the view.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

json::Json drag_position(int x, int y) { return {{"x", x}, {"y", y}}; }

}  // namespace

// All four handlers get `this` as their data, so the shell must outlive the view's signals.
void GtkShell::connect_drops() {
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

// Zero means no leave is pending; resetting it after removal keeps a second call from removing a
// source that is already gone.
void GtkShell::cancel_pending_leave() {
  if (leave_source_) {
    g_source_remove(leave_source_);
    leave_source_ = 0;
  }
}

gboolean GtkShell::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // FALSE lets drags from the page itself reach the view's own drag handling.
  if (!is_outside_file_drag(context)) return FALSE;
  self->cancel_pending_leave();
  self->drag_x_ = x;
  self->drag_y_ = y;
  // On the first motion the state is reset and the uri list requested; drag-enter is emitted only
  // when the data arrives. Later motions emit drag-over only once the paths are known, so the page
  // never sees drag-over before drag-enter.
  if (!self->drag_active_) {
    self->drag_active_ = true;
    self->drag_dropped_ = false;
    self->drag_paths_.reset();
    self->awaiting_data_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (self->drag_paths_) {
    self->handle_.emit("shell://drag-over", json::Json{{"position", drag_position(x, y)}});
  }
  // Copy is offered on every motion, so the source is never asked to move or delete its files.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShell::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->drag_active_ || gtk_drag_get_source_widget(context)) return;
  // Stopping the emission keeps the view's own leave handling from running for this drag.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK reports a leave right before a drop: wait for the drop before telling the page.
  self->cancel_pending_leave();
  // Deferred to idle. A drop right after the leave cancels it through cancel_pending_leave, and
  // drag_dropped_ also keeps it from ending a drop still awaiting its data.
  self->leave_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->leave_source_ = 0;
        if (self->drag_active_ && !self->drag_dropped_) {
          self->end_drag();
          self->handle_.emit("shell://drag-leave", nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  self->cancel_pending_leave();
  // Sets active and dropped even without a handled motion, so the data handler emits drag-drop.
  self->drag_active_ = true;
  self->drag_dropped_ = true;
  self->drag_x_ = x;
  self->drag_y_ = y;
  self->awaiting_data_ = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  // TRUE claims the drop, so the view never navigates to the dropped file.
  return TRUE;
}

void GtkShell::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                     GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Only data requested by the motion or drop handlers is taken; other deliveries continue to the
  // view.
  if (!self->awaiting_data_ || gtk_drag_get_source_widget(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  self->awaiting_data_ = false;
  std::vector<std::string> paths;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  // Missing or empty selection data still emits the event, with an empty paths list.
  if (raw && length > 0)
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  const auto pos = drag_position(self->drag_x_, self->drag_y_);
  if (self->drag_dropped_) {
    // Finished as a success with no delete, so the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->end_drag();
    self->handle_.emit("shell://drag-drop", json::Json{{"paths", paths}, {"position", pos}});
  } else if (self->drag_active_) {
    // Stored paths are what allow later motions to emit drag-over.
    self->drag_paths_ = paths;
    self->handle_.emit("shell://drag-enter", json::Json{{"paths", paths}, {"position", pos}});
  }
}

// Clears all drag state. Leave and drop call it before emitting, so the next motion starts a new
// drag.
void GtkShell::end_drag() {
  drag_active_ = false;
  drag_dropped_ = false;
  awaiting_data_ = false;
  drag_paths_.reset();
}

}  // namespace glyphbarn_lib::platform
