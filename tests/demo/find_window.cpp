// Prints the id of the viewable top-level window that process PID has open
// on the X server that DISPLAY names, so that a test can tell its demo's
// window from the others on the same server. Without a window manager GLUT
// sets no _NET_WM_PID, so the owner is asked of the server itself, through
// the X-Resource extension's client ids.
//
// Usage: demo_find_window PID. Exits 0 having printed the id, 1 when the
// process has no such window (yet), 2 on a usage or connection error.
// The standard headers come first: Xlibint.h defines min and max as macros.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The process id of the client that made resource id, or -1 if unknown.
// (Xlib's request macros expect the connection to be called dpy.)
long owner_pid(Display* dpy, int opcode, XID id) {
  long pid = -1;
  LockDisplay(dpy);
  xXResQueryClientIdsReq* request;
  // The request, with room after it for the one client id it asks about:
  // after the request's 4-byte head come the number of client ids, then
  // each id as a resource of the client and the kinds of id wanted.
  GetReqExtra(XResQueryClientIds, 8, request);
  request->reqType = static_cast<CARD8>(opcode);
  request->XResReqType = X_XResQueryClientIds;
  const CARD32 words[3] = {1, static_cast<CARD32>(id), X_XResLocalClientPIDMask};
  std::memcpy(reinterpret_cast<char*>(request) + 4, words, sizeof words);
  xXResQueryClientIdsReply reply;
  if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
    std::vector<CARD32> body(reply.length);
    if (!body.empty()) _XRead(dpy, reinterpret_cast<char*>(body.data()), static_cast<long>(body.size() * 4));
    // Each id: the client and the kind of id, the length of the value in
    // bytes, then the value.
    std::size_t at = 0;
    for (CARD32 n = 0; n < reply.numIds && at + 3 <= body.size(); ++n) {
      const CARD32 mask = body[at + 1];
      const CARD32 value_words = body[at + 2] / 4;
      at += 3;
      if (mask == X_XResLocalClientPIDMask && value_words >= 1 && at < body.size()) pid = static_cast<long>(body[at]);
      at += value_words;
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long wanted = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  XSetErrorHandler(ignore_errors);
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "X-Resource", &opcode, &first_event, &first_error)) {
    XCloseDisplay(display);
    return 2;
  }

  int found = 1;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found != 0; ++i) {
      // The owner is asked first and the window looked at after: a window
      // listed by a client that has just gone may carry an id that the
      // server already counts as the next client's, and then it is no more.
      if (owner_pid(display, opcode, children[i]) != wanted) continue;
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      std::printf("%lu\n", static_cast<unsigned long>(children[i]));
      found = 0;
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}
