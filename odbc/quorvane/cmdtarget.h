// One step of the command route. A menu, toolbar or key command is offered to
// the active view, then the document, the frame and the application; the
// first target that handles it runs it and decides whether it is enabled.
#ifndef KESTRUNE_ODBC_QUORVANE_CMDTARGET_H_
#define KESTRUNE_ODBC_QUORVANE_CMDTARGET_H_

// How a command shows in the menu and toolbar.
struct CCmdUI {
  bool enabled = true;
  bool checked = false;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

  // Runs command `id` when this target handles it. True when it did; false
  // passes the command on along the route.
  virtual bool OnCmdMsg(int id) = 0;

  // True when this target handles `id`; it then fills `ui` (a handled
  // command with nothing to say stays enabled). False passes the question on.
  virtual bool OnUpdateCmdUI(int id, CCmdUI* ui) = 0;
};

#endif  // KESTRUNE_ODBC_QUORVANE_CMDTARGET_H_
