/*
 * Answers desktop queries (monitors, top-level windows, titles, window states, geometry, focus and
 * owning process) for an X server through Xlib and RandR. X11Desktop interns the atoms it needs
 * once, in its constructor. After that it reads window and root properties through property(),
 * which copies each reply into a Property. Each of those reads runs inside an XErrorTrap, so a
 * window that vanished yields an empty result instead of ending the process. State checks follow
 * the EWMH and ICCCM properties a window manager maintains, with core X requests as a fallback
 * where a property is absent. Monitors are re-read from RandR on every call and numbered from 1 in
 * RandR's order, with 0 meaning none.
 */
#include "platform/linux/x11_desktop.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/linux/x11_errors.h"

namespace cvx::platform::linux_ {

namespace {

// ICCCM WM_STATE value for an iconified window; iconic() compares the property's first item with
// it.
constexpr long kIconicState = 3;
// Bit in the Motif hints' first field saying that the decorations field is valid.
constexpr unsigned long kMotifDecorationsFlag = 2;
// Decoration bits for all decorations and for a title bar; either one counts as a full caption in
// has_full_caption.
constexpr unsigned long kMotifDecorAll = 1, kMotifDecorTitle = 8;

// Copy of one property reply. A reply of a type other than the one requested keeps its actual type
// with both vectors empty, and callers treat that through their emptiness checks.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32 (Xlib hands them out as longs)
};

class X11Desktop final : public IDesktop {
 public:
  explicit X11Desktop(DisplayPtr display)
      : display_(std::move(display)), root_(DefaultRootWindow(display_.get())) {
    // Names in the same order as the slots below. With False, XInternAtoms creates any atom the
    // server does not know yet, so every slot gets a usable atom.
    const char* names[] = {"_NET_CLIENT_LIST_STACKING",
                           "_NET_CLIENT_LIST",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "WM_STATE",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_DESKTOP",
                           "_NET_CURRENT_DESKTOP",
                           "_MOTIF_WM_HINTS",
                           "_NET_FRAME_EXTENTS",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_PID"};
    Atom atoms[std::size(names)];
    XInternAtoms(display_.get(), const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    Atom* slots[] = {&a_.client_list_stacking,
                     &a_.client_list,
                     &a_.net_wm_name,
                     &a_.utf8_string,
                     &a_.wm_state,
                     &a_.net_wm_state,
                     &a_.wm_state_hidden,
                     &a_.wm_state_fullscreen,
                     &a_.wm_state_skip_taskbar,
                     &a_.wm_window_type,
                     &a_.wm_desktop,
                     &a_.current_desktop,
                     &a_.motif_wm_hints,
                     &a_.frame_extents,
                     &a_.active_window,
                     &a_.wm_pid};
    // Only the counts are checked: a name and its slot are paired by position, so a new atom must
    // go at the same place in both lists.
    static_assert(std::size(slots) == std::size(names));
    for (std::size_t i = 0; i < std::size(slots); ++i) *slots[i] = atoms[i];
    // Window types that make is_tool_window report true, interned in one round trip like the atoms
    // above.
    const char* tool_types[] = {
        "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_TOOLBAR",    "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_DESKTOP",    "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};
    tool_types_.resize(std::size(tool_types));
    XInternAtoms(display_.get(), const_cast<char**>(tool_types), static_cast<int>(std::size(tool_types)),
                 False, tool_types_.data());
  }

  // IDs run from 1 to the monitor count, which leaves 0 free to mean no monitor.
  std::vector<MonitorId> monitors() override {
    std::vector<MonitorId> ids;
    for (std::size_t i = 0; i < monitor_rects().size(); ++i) ids.push_back(i + 1);
    return ids;
  }

  std::optional<MonitorRecord> monitor_info(MonitorId monitor) override {
    const auto all = monitor_rects();
    // With two monitors, IDs 1 and 2 map to indices 0 and 1, while 0 or 3 give nullopt.
    if (monitor == 0 || monitor > all.size()) return std::nullopt;
    return all[monitor - 1];
  }

  // Picks the monitor that shares the largest area with the window's frame rectangle; ties keep
  // the earlier monitor because the comparison is strict. When nothing overlaps, the smallest
  // horizontal-plus-vertical gap wins. Returns 0 for an unknown window or an empty RandR list.
  MonitorId monitor_from_window(WindowId window) override {
    const auto rect = window_rect(window);
    if (!rect) return 0;
    const auto all = monitor_rects();
    MonitorId best = 0;
    std::int64_t best_area = 0, best_distance = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& m = all[i].rect;
      // Sides are widened to 64 bits so the area product cannot overflow; a zero or negative width
      // or height means no overlap.
      const std::int64_t w = std::int64_t{std::min(rect->right, m.right)} - std::max(rect->left, m.left);
      const std::int64_t h = std::int64_t{std::min(rect->bottom, m.bottom)} - std::max(rect->top, m.top);
      if (w > 0 && h > 0 && w * h > best_area) {
        best_area = w * h;
        best = i + 1;
      }
      // Once any overlap is found, gaps stop mattering, and that first overlap replaces any
      // nearest-gap choice made before it.
      if (best_area > 0) continue;
      // No overlap yet: the nearest monitor by gap.
      const std::int64_t dx =
          std::max<std::int64_t>({0, std::int64_t{m.left} - rect->right, std::int64_t{rect->left} - m.right});
      const std::int64_t dy =
          std::max<std::int64_t>({0, std::int64_t{m.top} - rect->bottom, std::int64_t{rect->top} - m.bottom});
      if (best_distance < 0 || dx + dy < best_distance) {
        best_distance = dx + dy;
        best = i + 1;
      }
    }
    return best;
  }

  // Returns the topmost window first. The EWMH stacking list runs bottom to top, so it is
  // reversed; the plain client list is reversed the same way when it is the one used.
  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> out;
    if (auto p = property(root_, a_.client_list_stacking, XA_WINDOW); p && !p->items.empty()) {
      for (auto it = p->items.rbegin(); it != p->items.rend(); ++it) out.push_back(*it);
      return out;
    }
    if (auto p = property(root_, a_.client_list, XA_WINDOW); p && !p->items.empty()) {
      for (auto it = p->items.rbegin(); it != p->items.rend(); ++it) out.push_back(*it);
      return out;
    }
    // Without either list, the root's direct children are used instead, and these include unmapped
    // and unmanaged windows.
    XErrorTrap trap(dpy());
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy(), root_, &root_return, &parent, &children, &count) && children) {
      // The tree lists children bottom first.
      for (unsigned int i = count; i-- > 0;) out.push_back(children[i]);
      XFree(children);
    }
    return out;
  }

  // Any window whose attributes can be fetched counts, InputOnly windows included.
  bool is_window(WindowId window) override { return attributes(window).has_value(); }

  bool is_visible(WindowId window) override {
    const auto attrs = attributes(window);
    // InputOnly windows have nothing to show.
    if (!attrs || attrs->c_class == InputOnly) return false;
    // A minimized window is unmapped but still counts as visible, as on Windows.
    return attrs->map_state == IsViewable || iconic(window);
  }

  bool is_minimized(WindowId window) override {
    // Either the ICCCM iconic state or the EWMH hidden state counts.
    return iconic(window) || has_state(window, a_.wm_state_hidden);
  }

  // Counts UTF-16 code units of the whole title, so it costs the same requests as title().
  int title_length(WindowId window) override { return static_cast<int>(title(window).size()); }

  std::u16string title(WindowId window) override {
    // A UTF-8 _NET_WM_NAME takes precedence; an empty one falls through to WM_NAME.
    if (auto p = property(window, a_.net_wm_name, a_.utf8_string); p && !p->bytes.empty()) {
      return core::utf8_to_utf16(
          std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
    }
    XErrorTrap trap(dpy());
    XTextProperty text{};
    if (!XGetWMName(dpy(), window, &text) || !text.value) return {};
    std::u16string out;
    char** list = nullptr;
    int count = 0;
    // A positive return counts characters that could not be converted and still yields a list,
    // hence the >= Success test. Only the first element is used.
    if (Xutf8TextPropertyToTextList(dpy(), &text, &list, &count) >= Success && list) {
      if (count > 0 && list[0]) out = core::utf8_to_utf16(list[0]);
      XFreeStringList(list);
    }
    XFree(text.value);
    return out;
  }

  // Either the skip-taskbar state or any listed window type marks a tool window; a window without
  // a type property is not one.
  bool is_tool_window(WindowId window) override {
    if (has_state(window, a_.wm_state_skip_taskbar)) return true;
    const auto types = property(window, a_.wm_window_type, XA_ATOM);
    if (!types) return false;
    return std::any_of(types->items.begin(), types->items.end(), [&](unsigned long t) {
      return std::find(tool_types_.begin(), tool_types_.end(), static_cast<Atom>(t)) != tool_types_.end();
    });
  }

  bool is_cloaked(WindowId window) override {
    // A window on another virtual desktop is hidden by the window manager, not by its owner.
    const auto desktop = property(window, a_.wm_desktop, XA_CARDINAL);
    const auto current = property(root_, a_.current_desktop, XA_CARDINAL);
    if (!desktop || desktop->items.empty() || !current || current->items.empty()) return false;
    // EWMH uses 0xFFFFFFFF for a window shown on every desktop. Masking to the low 32 bits keeps
    // both comparisons in the property's 32-bit range whatever the long's upper bits hold. Missing
    // either property means not cloaked.
    const auto d = desktop->items[0] & 0xFFFFFFFFul;
    return d != 0xFFFFFFFFul && d != (current->items[0] & 0xFFFFFFFFul);
  }

  // Fullscreen windows have no caption. Motif hints with at least three fields decide only when
  // their flags mark the decorations field valid. Otherwise the window manager's default
  // decorations are assumed.
  bool has_full_caption(WindowId window) override {
    if (has_state(window, a_.wm_state_fullscreen)) return false;
    if (auto hints = property(window, a_.motif_wm_hints, AnyPropertyType);
        hints && hints->items.size() >= 3) {
      if (hints->items[0] & kMotifDecorationsFlag) {
        const auto decorations = hints->items[2];
        return (decorations & kMotifDecorAll) || (decorations & kMotifDecorTitle);
      }
    }
    return true;
  }

  // Returns the frame rectangle in root coordinates, with right and bottom one past the last
  // pixel.
  std::optional<RectI> window_rect(WindowId window) override {
    const auto attrs = attributes(window);
    if (!attrs) return std::nullopt;
    XErrorTrap trap(dpy());
    int x = 0, y = 0;
    Window child = 0;
    // Translating the origin to the root gives the client area's position even inside a frame
    // window; the trap catches a window destroyed after its attributes were read.
    if (!XTranslateCoordinates(dpy(), window, root_, 0, 0, &x, &y, &child) || trap.error())
      return std::nullopt;
    RectI rect{x, y, x + attrs->width, y + attrs->height};
    // _NET_FRAME_EXTENTS lists left, right, top and bottom. For example, a client at (100, 50)
    // sized 800×600 with extents 2, 2, 30, 2 gives left 98, top 20, right 902 and bottom 652.
    if (auto frame = property(window, a_.frame_extents, XA_CARDINAL); frame && frame->items.size() >= 4) {
      rect.left -= static_cast<std::int32_t>(frame->items[0]);
      rect.right += static_cast<std::int32_t>(frame->items[1]);
      rect.top -= static_cast<std::int32_t>(frame->items[2]);
      rect.bottom += static_cast<std::int32_t>(frame->items[3]);
    }
    return rect;
  }

  std::optional<WindowId> foreground_window() override {
    // An active-window value of 0 means none, so the focus query decides instead.
    if (auto p = property(root_, a_.active_window, XA_WINDOW); p && !p->items.empty() && p->items[0] != 0) {
      return p->items[0];
    }
    XErrorTrap trap(dpy());
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy(), &focus, &revert);
    // None and PointerRoot are focus modes, not windows.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return focus;
  }

  // The thread id is always 0 because only a process id is read. An unknown window, or one without
  // _NET_WM_PID, yields the default-constructed value.
  ThreadProcess window_thread_process(WindowId window) override {
    if (!is_window(window)) return {};
    const auto pid = property(window, a_.wm_pid, XA_CARDINAL);
    if (!pid || pid->items.empty()) return {};
    return {0, static_cast<std::uint32_t>(pid->items[0])};
  }

 private:
  Display* dpy() { return display_.get(); }

  // Each call queries the server again, so IDs follow the current RandR list and can shift after a
  // monitor change.
  std::vector<MonitorRecord> monitor_rects() { return randr_monitors(dpy()); }

  // Window 0 is refused without a request. Both the status and the trap are checked.
  std::optional<XWindowAttributes> attributes(WindowId window) {
    if (window == 0) return std::nullopt;
    XErrorTrap trap(dpy());
    XWindowAttributes attrs{};
    const Status ok = XGetWindowAttributes(dpy(), window, &attrs);
    if (!ok || trap.error()) return std::nullopt;
    return attrs;
  }

  std::optional<Property> property(WindowId window, Atom name, Atom type) {
    if (window == 0) return std::nullopt;
    XErrorTrap trap(dpy());
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1 << 20 32-bit units from offset 0 without deleting the property. A longer value
    // is cut off, with the remainder counted in after.
    const int status = XGetWindowProperty(dpy(), window, name, 0, 1 << 20, False, type, &actual, &format,
                                          &count, &after, &data);
    if (status != Success || trap.error() || actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    Property p{actual, format, {}, {}};
    if (data) {
      if (format == 8) p.bytes.assign(data, data + count);
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        p.items.assign(longs, longs + count);
      }
      if (format == 16) {
        const auto* shorts = reinterpret_cast<const unsigned short*>(data);
        // Format 16 arrives as an array of shorts and is widened into items.
        p.items.assign(shorts, shorts + count);
      }
      XFree(data);
    }
    return p;
  }

  bool iconic(WindowId window) {
    // The WM_STATE property has type WM_STATE, and its first item is the state.
    const auto state = property(window, a_.wm_state, a_.wm_state);
    return state && !state->items.empty() && state->items[0] == kIconicState;
  }

  // A missing property, or one of another type, leaves items empty and gives false.
  bool has_state(WindowId window, Atom wanted) {
    const auto states = property(window, a_.net_wm_state, XA_ATOM);
    return states && std::find(states->items.begin(), states->items.end(), wanted) != states->items.end();
  }

  DisplayPtr display_;
  Window root_;
  // Filled in the constructor; zero until then.
  struct Atoms {
    Atom client_list_stacking, client_list, net_wm_name, utf8_string, wm_state, net_wm_state, wm_state_hidden,
        wm_state_fullscreen, wm_state_skip_taskbar, wm_window_type, wm_desktop, current_desktop,
        motif_wm_hints, frame_extents, active_window, wm_pid;
  } a_{};
  std::vector<Atom> tool_types_;
};

}  // namespace

// Lists active RandR monitors as left, top, right and bottom with right and bottom exclusive, so a
// monitor at (1920, 0) sized 1280×1024 gives {1920, 0, 3200, 1024}. A failed query gives an empty
// vector.
std::vector<MonitorRecord> randr_monitors(Display* display) {
  XErrorTrap trap(display);
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<MonitorRecord> out;
  for (int i = 0; info && i < count; ++i) {
    const auto& m = info[i];
    // The monitor's name: its output's ("DP-1"), or the one it was given (xrandr --setmonitor).
    std::string name;
    if (char* atom = m.name != None ? XGetAtomName(display, m.name) : nullptr) {
      name = atom;
      XFree(atom);
    }
    out.push_back({{m.x, m.y, m.x + m.width, m.y + m.height}, m.primary != 0, std::move(name)});
  }
  if (info) XRRFreeMonitors(info);
  return out;
}

core::Result<std::unique_ptr<IDesktop>> open_x11_desktop(const char* display_name) {
  auto display = open_x_display(display_name);
  if (!display) {
    // Without a given name, the message uses XDisplayName's default taken from DISPLAY, or an
    // empty string.
    const char* name = display_name ? display_name : XDisplayName(nullptr);
    return core::fail(fmt::format("não consegui abrir o display X {}", name ? name : ""));
  }
  return std::unique_ptr<IDesktop>(std::make_unique<X11Desktop>(std::move(display)));
}

}  // namespace cvx::platform::linux_
