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

    const std::u16string& GetName() const { return name_; }
    void SetName(std::u16string_view name) { name_ = name; }
    Manager* GetManager() const { return manager_; }
    Container* GetParent() const { return parent_; }

    virtual const std::u16string& GetText() const { return text_; }
    virtual void SetText(std::u16string_view text);
    const std::u16string& GetToolTip() const { return tooltip_; }
    void SetToolTip(std::u16string_view text) { tooltip_ = text; }
    const std::u16string& GetUserData() const { return userData_; }
    void SetUserData(std::u16string_view data) { userData_ = data; }
    uintptr_t GetTag() const { return tag_; }
    void SetTag(uintptr_t tag) { tag_ = tag; }

    // Attribute texts as the layouts write them. False for an unknown name or a
    // malformed value, which then changes nothing.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);

    bool IsVisible() const { return visible_; }
    // Visible itself and inside visible parents on their shown tab pages.
    bool IsShown() const;
    virtual void SetVisible(bool visible);
    bool IsEnabled() const { return enabled_; }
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
    bool IsFloat() const { return float_; }
    void SetFloat(bool on);
    Point GetFixedXY() const { return fixedXY_; }
    void SetFixedXY(Point xy);
    int GetFixedWidth() const { return fixedWidth_; }
    // Negative sizes are ignored.
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return fixedHeight_; }
    void SetFixedHeight(int cy);
    const Rect& GetPadding() const { return padding_; }
    void SetPadding(const Rect& padding);

    Color GetBkColor() const { return bkColor_; }
    void SetBkColor(Color c);
    const std::u16string& GetBkImage() const { return bkImage_; }
    void SetBkImage(std::u16string_view image);
    void SetBorderColor(Color c);
    void SetBorderSize(int size);
    void SetBorderRound(Size round);
    Color GetTextColor() const { return textColor_; }
    void SetTextColor(Color c);
    int GetFont() const { return font_; }
    void SetFont(int index);
    const Rect& GetTextPadding() const { return textPadding_; }
    void SetTextPadding(const Rect& padding);
    uint32_t GetTextStyle() const { return textStyle_; }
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

    virtual void DoPaint(cairo_t* cr, const Rect& clip);
    virtual void DoEvent(Event& event);

    // Popups (a combo's list) drawn above everything and fed the pointer inside them.
    virtual void PaintPopup(cairo_t*, const Rect&) {}
    virtual void PopupEvent(Event&, const Rect&) {}
    virtual void PopupClosed() {}

    void Invalidate();
    void NeedUpdate();

    // Called by containers when the control joins or leaves a window's tree.
    virtual void SetManager(Manager* manager, Container* parent);

protected:
    virtual bool ApplyAttribute(std::u16string_view name, std::u16string_view value);
    virtual void PaintBkColor(cairo_t* cr);
    virtual void PaintBkImage(cairo_t* cr);
    virtual void PaintStatusImage(cairo_t* cr);
    virtual void PaintText(cairo_t* cr);
    virtual void PaintBorder(cairo_t* cr);
    // Draws an image attribute text inside `rc`; false when it names nothing drawable.
    bool DrawImageAttr(cairo_t* cr, const std::u16string& attr, const Rect& rc);
    Color TextColorOr(Color c) const { return c != 0 ? c : textColor_; }

    Manager* manager_ = nullptr;
    Container* parent_ = nullptr;
    std::u16string name_;
    std::u16string text_;
    std::u16string tooltip_;
    std::u16string userData_;
    uintptr_t tag_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    bool float_ = false;
    Rect rect_;
    Point fixedXY_;
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
    Rect padding_;
    Color bkColor_ = 0;
    std::u16string bkImage_;
    std::u16string foreImage_;
    Color borderColor_ = 0;
    Color focusBorderColor_ = 0;
    int borderSize_ = 0;
    Size borderRound_;
    Color textColor_ = 0xff000000;
    Color disabledTextColor_ = 0;
    int font_ = -1;
    Rect textPadding_;
    uint32_t textStyle_ = kSingleLine | kVAlignCenter;
};

}  // namespace toolkit
