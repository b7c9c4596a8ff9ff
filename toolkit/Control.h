#pragma once
// The base of every control: identity, texts, geometry, looks and events.
// Controls belong to one window's Manager; they are created by the layout
// builder from XML or by code and live in their parent container.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/Render.h"
#include "toolkit/Types.h"

namespace toolkit {

class Manager;
class Container;

enum class EventType {
    MouseEnter,
    MouseLeave,
    MouseMove,
    ButtonDown,
    ButtonUp,
    KeyDown,
    Char,
    SetFocus,
    KillFocus,
    Timer,
};

enum Modifier : uint32_t { kModShift = 1, kModControl = 2, kModAlt = 4 };

// Virtual-key codes of the keys the controls act on (the Windows values).
namespace vk {
inline constexpr uint32_t kBack = 0x08;
inline constexpr uint32_t kTab = 0x09;
inline constexpr uint32_t kReturn = 0x0D;
inline constexpr uint32_t kEscape = 0x1B;
inline constexpr uint32_t kSpace = 0x20;
inline constexpr uint32_t kEnd = 0x23;
inline constexpr uint32_t kHome = 0x24;
inline constexpr uint32_t kLeft = 0x25;
inline constexpr uint32_t kUp = 0x26;
inline constexpr uint32_t kRight = 0x27;
inline constexpr uint32_t kDown = 0x28;
inline constexpr uint32_t kDelete = 0x2E;
inline constexpr uint32_t kA = 0x41;
inline constexpr uint32_t kC = 0x43;
inline constexpr uint32_t kV = 0x56;
inline constexpr uint32_t kX = 0x58;
}  // namespace vk

struct Event {
    EventType type;
    Point pt;
    uint32_t key = 0;
    uint32_t modifiers = 0;
    std::u16string text;
    uintptr_t timerId = 0;
};

class Control {
public:
    Control();
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    virtual std::u16string_view GetClass() const { return u"Control"; }

    const std::u16string& GetName() const { return m_name; }
    void SetName(std::u16string_view name) { m_name = name; }
    Manager* GetManager() const { return m_manager; }
    Container* GetParent() const { return m_parent; }

    virtual const std::u16string& GetText() const { return m_text; }
    virtual void SetText(std::u16string_view text);
    const std::u16string& GetToolTip() const { return m_tooltip; }
    void SetToolTip(std::u16string_view text) { m_tooltip = text; }
    const std::u16string& GetUserData() const { return m_userData; }
    void SetUserData(std::u16string_view data) { m_userData = data; }
    uintptr_t GetTag() const { return m_tag; }
    void SetTag(uintptr_t tag) { m_tag = tag; }

    // Attribute texts as the layouts write them. False for an unknown name or a
    // malformed value, which then changes nothing.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);

    bool IsVisible() const { return m_visible; }
    // Visible itself and inside visible parents on their shown tab pages.
    bool IsShown() const;
    virtual void SetVisible(bool visible);
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled);
    bool IsFocused() const;
    bool IsHot() const;
    bool IsPushed() const;

    // The laid-out rectangle in window coordinates (lays the window out first if due).
    const Rect& GetPos() const;
    // Used by the layouts.
    virtual void SetPos(const Rect& rc);
    // Moves the control to a rectangle in window coordinates; a floating control keeps it.
    void Move(const Rect& rc);
    bool IsFloat() const { return m_float; }
    void SetFloat(bool on);
    Point GetFixedXY() const { return m_fixedXY; }
    void SetFixedXY(Point xy);
    int GetFixedWidth() const { return m_fixedWidth; }
    // Negative sizes are ignored.
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_fixedHeight; }
    void SetFixedHeight(int cy);
    const Rect& GetPadding() const { return m_padding; }
    void SetPadding(const Rect& padding);

    Color GetBkColor() const { return m_bkColor; }
    void SetBkColor(Color c);
    const std::u16string& GetBkImage() const { return m_bkImage; }
    void SetBkImage(std::u16string_view image);
    void SetBorderColor(Color c);
    void SetBorderSize(int size);
    void SetBorderRound(Size round);
    Color GetTextColor() const { return m_textColor; }
    void SetTextColor(Color c);
    int GetFont() const { return m_font; }
    void SetFont(int index);
    const Rect& GetTextPadding() const { return m_textPadding; }
    void SetTextPadding(const Rect& padding);
    uint32_t GetTextStyle() const { return m_textStyle; }
    void SetTextStyle(uint32_t style);

    // Starts (or restarts) a timer that raises "timer" notifications with this
    // control as sender and the id as wParam. False without a window.
    bool SetTimer(uintptr_t id, uint32_t elapseMs);
    void KillTimer(uintptr_t id);

    // The size of a single line of text in this control's font.
    Size MeasureText(std::u16string_view text) const;

    virtual Control* FindControl(std::u16string_view name);
    // The topmost shown, enabled control under a point.
    virtual Control* FindControlAt(Point pt);
    // 0 in either direction means "whatever the layout gives".
    virtual Size EstimateSize(Size available) const;
    virtual bool IsFocusable() const { return false; }
    // Pointer presses on such a control never start a caption drag.
    virtual bool IsInteractive() const { return false; }
    // What a click does; sends "click" where the control has one.
    virtual bool Activate();

    virtual void DoPaint(Canvas& cr, const Rect& clip);
    virtual void DoEvent(Event& event);

    // Popups (a combo's list) drawn above everything and fed the pointer inside them.
    virtual void PaintPopup(Canvas&, const Rect&) {}
    virtual void PopupEvent(Event&, const Rect&) {}
    virtual void PopupClosed() {}

    void Invalidate();
    void NeedUpdate();

    // Called by containers when the control joins or leaves a window's tree.
    virtual void SetManager(Manager* manager, Container* parent);

protected:
    virtual bool ApplyAttribute(std::u16string_view name, std::u16string_view value);
    virtual void PaintBkColor(Canvas& cr);
    virtual void PaintBkImage(Canvas& cr);
    virtual void PaintStatusImage(Canvas& cr);
    virtual void PaintText(Canvas& cr);
    virtual void PaintBorder(Canvas& cr);
    // Draws an image attribute text inside `rc`; false when it names nothing drawable.
    bool DrawImageAttr(Canvas& cr, const std::u16string& attr, const Rect& rc);
    Color TextColorOr(Color c) const { return c != 0 ? c : m_textColor; }

    Manager* m_manager = nullptr;
    Container* m_parent = nullptr;
    std::u16string m_name;
    std::u16string m_text;
    std::u16string m_tooltip;
    std::u16string m_userData;
    uintptr_t m_tag = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_float = false;
    Rect m_rect;
    Point m_fixedXY;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
    Rect m_padding;
    Color m_bkColor = 0;
    std::u16string m_bkImage;
    std::u16string m_foreImage;
    Color m_borderColor = 0;
    Color m_focusBorderColor = 0;
    int m_borderSize = 0;
    Size m_borderRound;
    Color m_textColor = 0xff000000;
    Color m_disabledTextColor = 0;
    int m_font = -1;
    Rect m_textPadding;
    uint32_t m_textStyle = kSingleLine | kVAlignCenter;
};

}  // namespace toolkit
