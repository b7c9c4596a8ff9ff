#pragma once
// One window's control tree and everything that works across it: layout,
// painting, pointer and keyboard routing, focus, hover tooltips, popups,
// per-control timers and notifications. The native side (a real window or an
// off-screen surface, the message loop's timers) is reached through the owner.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Control.h"
#include "toolkit/Render.h"

namespace toolkit {

class Option;

struct Notification {
    std::u16string type;  // "click", "textchanged", "itemselect", "timer", "selectchanged", ...
    Control* sender = nullptr;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    Point pt;  // pointer position when it was raised
};

enum class Cursor { Arrow, Hand, IBeam };

class ManagerOwner {
public:
    virtual ~ManagerOwner() = default;
    virtual void OnNotify(Notification& notification) = 0;
    // Window timers of the native side; ids are at or above Manager::kTimerBase.
    virtual bool StartTimer(uint32_t id, uint32_t elapseMs) = 0;
    virtual void StopTimer(uint32_t id) = 0;
    // The window's look changed; paint it when the queue is idle.
    virtual void RequestPaint() = 0;
    // The pointer went down on the caption area at this client point.
    virtual void BeginCaptionDrag(Point) {}
    virtual void SetCursor(Cursor) {}
    // An edit box gained or lost the keyboard; the caret rectangle for the input method.
    virtual void ImeFocus(bool, const Rect&) {}
    // The desktop's clipboard: copy puts text on it; a paste request ends in
    // Manager::OnPaste when the text arrives (at once or from the display).
    virtual void CopyToClipboard(std::u16string_view) {}
    virtual void RequestPaste() {}
};

struct ShadowSpec {
    std::u16string image;  // nine-grid picture drawn around the window
    Rect corner;           // its borders, which are also the shadow's width on each side
    bool Enabled() const { return !image.empty(); }
};

class Manager {
public:
    static constexpr uint32_t kTimerBase = 0x7F000000;

    explicit Manager(ManagerOwner* owner);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void SetRoot(std::unique_ptr<Control> root);
    Control* GetRoot() const { return m_root.get(); }
    Control* FindControl(std::u16string_view name) const;
    template <typename T>
    T* Find(std::u16string_view name) const {
        return dynamic_cast<T*>(FindControl(name));
    }
    Control* FindControlAt(Point pt);

    // Window attributes from the layout.
    Size GetInitSize() const { return m_initSize; }
    void SetInitSize(Size s) { m_initSize = s; }
    Size GetMinInfo() const { return m_minInfo; }
    void SetMinInfo(Size s) { m_minInfo = s; }
    Size GetMaxInfo() const { return m_maxInfo; }
    void SetMaxInfo(Size s) { m_maxInfo = s; }
    // left, top, right (distance from the right edge), bottom.
    const Rect& GetCaption() const { return m_caption; }
    void SetCaption(const Rect& r) { m_caption = r; }
    bool InCaption(Point pt) const;
    // The buttons Enter and Escape press when the focused control does not take
    // the key (the layout's "defaultbutton" and "cancelbutton").
    void SetDefaultButton(std::u16string_view name) { m_defaultButton = name; }
    void SetCancelButton(std::u16string_view name) { m_cancelButton = name; }
    const std::u16string& GetCancelButton() const { return m_cancelButton; }
    // Presses the cancel button when it is shown and enabled; false otherwise.
    bool PressCancelButton();
    ShadowSpec& Shadow() { return m_shadow; }
    const ShadowSpec& Shadow() const { return m_shadow; }

    Size GetClientSize() const { return m_client; }
    void SetClientSize(Size s);

    FontTable& Fonts() { return m_fonts; }
    const FontTable& Fonts() const { return m_fonts; }
    ImageCache& Images() { return m_images; }
    Size MeasureText(std::u16string_view text, int font) const;

    void NeedLayout();
    // A layout that moves one floating control and nothing else: only where it was
    // (damaged by the caller) and where it lands need painting.
    void NeedLayoutFor(Control* moved);
    void EnsureLayout();
    // The whole window, or one area of it, needs painting.
    void Invalidate();
    void Invalidate(const Rect& area);
    // What to paint now (the whole client area when nothing narrower is known); clears it.
    Rect TakeDamage();
    bool IsLayingOut() const { return m_layingOut; }
    // Paints the client area with its top-left corner at the current origin of cr.
    void Paint(Canvas& cr);
    // Paints only what lies inside `area` (client coordinates); pixels outside stay as they were.
    void Paint(Canvas& cr, const Rect& area);
    // Paints the shadow around a client area placed at (corner.left, corner.top).
    void PaintShadow(Canvas& cr, Size client);

    // Native input, in client coordinates.
    void OnMouseMove(Point pt, uint32_t modifiers = 0);
    void OnMouseLeave();
    void OnButtonDown(Point pt, uint32_t modifiers = 0);
    void OnButtonUp(Point pt, uint32_t modifiers = 0);
    void OnKeyDown(uint32_t key, uint32_t modifiers);
    void OnChar(std::u16string_view text);
    // Clipboard text for the focused control, as if typed.
    void OnPaste(std::u16string_view text);
    void CopyToClipboard(std::u16string_view text);
    void RequestPaste();
    void OnActivate(bool active);
    // False for a timer that is not the toolkit's.
    bool OnTimer(uint32_t id);
    // A window with input disabled (the owner of a modal box) ignores pointer and keys.
    void SetInputEnabled(bool enabled);
    bool IsInputEnabled() const { return m_inputEnabled; }

    Control* GetFocus() const { return m_focus; }
    // Whether the focus ring is drawn: focus moved by the keyboard, not by the pointer.
    bool IsFocusRingShown() const;
    // The focusable controls in reading order (top to bottom, then left to right).
    std::vector<Control*> FocusChain() const;
    void SetFocus(Control* control);
    Control* GetHot() const { return m_hot; }
    Control* GetPushed() const { return m_pushed; }
    bool CaretVisible() const { return m_caretOn; }
    // The focused edit box moved its caret or changed its text: restart the blink, move the input method.
    void CaretMoved();

    bool SetTimer(Control* control, uintptr_t id, uint32_t elapseMs);
    void KillTimer(Control* control, uintptr_t id);
    void KillTimers(Control* control);

    void SendNotify(Control* sender, std::u16string_view type, uintptr_t wParam = 0, intptr_t lParam = 0);

    void OpenPopup(Control* owner, const Rect& rc);
    void ClosePopup();
    Control* GetPopupOwner() const { return m_popupOwner; }
    const Rect& GetPopupRect() const { return m_popupRect; }

    // A control (and its children) was hidden or disabled: it loses hover, press, focus and popup.
    void ForgetControl(Control* control);
    // A control (and its children) left the tree: also its timers stop.
    void ReapControl(Control* control);
    // An option of a group was selected: clear the others of that group.
    void GroupSelected(Option* option);

    bool IsTooltipShown() const { return m_tooltipShown; }
    const std::u16string& GetTooltipText() const { return m_tooltipText; }
    Rect GetTooltipRect() const;

private:
    struct TimerSlot {
        Control* control;
        uintptr_t id;
        uint32_t nativeId;
    };
    static constexpr uint32_t kTooltipTimer = kTimerBase;
    static constexpr uint32_t kCaretTimer = kTimerBase + 1;
    static constexpr uint32_t kFirstControlTimer = kTimerBase + 16;

    void SetHot(Control* control);
    void Forget(Control* control, bool dying);
    void HideTooltip();
    void UpdateCursor(Control* control);
    void CaretChanged();
    void Dispatch(Control* control, Event& event);
    void PaintTooltip(Canvas& cr);
    void RequestPaintOnce();
    void PaintFocusRing(Canvas& cr);
    void MoveFocus(bool back);
    bool PressButton(const std::u16string& name);

    ManagerOwner* m_owner;
    std::unique_ptr<Control> m_root;
    Size m_initSize;
    Size m_minInfo;
    Size m_maxInfo;
    Rect m_caption;
    ShadowSpec m_shadow;
    Size m_client;
    FontTable m_fonts;
    ImageCache m_images;
    bool m_layoutDue = true;
    bool m_layingOut = false;
    bool m_paintRequested = false;
    Rect m_damage;  // empty: nothing narrower than the whole window is known
    bool m_damageWhole = false;
    std::vector<Control*> m_moved;  // floating controls to damage where the layout puts them
    bool m_inputEnabled = true;
    Control* m_hot = nullptr;
    Control* m_pushed = nullptr;
    Control* m_focus = nullptr;
    bool m_focusByKeyboard = false;
    std::u16string m_defaultButton;
    std::u16string m_cancelButton;
    Control* m_popupOwner = nullptr;
    Rect m_popupRect;
    Point m_lastPointer{-1, -1};
    bool m_caretOn = false;
    bool m_tooltipShown = false;
    std::u16string m_tooltipText;
    Point m_tooltipAt;
    std::vector<TimerSlot> m_timers;
    uint32_t m_nextTimer = kFirstControlTimer;
    Cursor m_cursor = Cursor::Arrow;
};

}  // namespace toolkit
