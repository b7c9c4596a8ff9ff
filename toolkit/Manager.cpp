/*
 * Holds the state of one window's control tree: layout, damage, focus, hover, the pressed control,
 * one popup, the tooltip and timers. The host feeds input to the On... methods, which pick a
 * target and pass it an Event; an open popup comes first, then the pressed control, then the one
 * under the pointer. Changes collect as damage and ask the owner for one paint, and layout is put
 * off until a hit test or paint needs it. The tree is held by raw pointers, so Forget or
 * ReapControl must run before a control goes away.
 */
#include "toolkit/Manager.h"

#include <algorithm>
#include <functional>

#include "toolkit/Containers.h"
#include "toolkit/Controls.h"

namespace toolkit {

namespace {

// A control counts as within itself. The test climbs the parent links, so these must still be in
// place when Forget uses it.
bool IsWithin(const Control* control, const Control* ancestor) {
    for (const Control* c = control; c != nullptr; c = c->GetParent()) {
        if (c == ancestor) {
            return true;
        }
    }
    return false;
}

// Visits a parent before its children, in item order.
void Walk(Control* control, const std::function<void(Control*)>& visit) {
    if (control == nullptr) {
        return;
    }
    visit(control);
    if (auto* box = dynamic_cast<Container*>(control)) {
        for (int i = 0; i < box->GetCount(); ++i) {
            Walk(box->GetItemAt(i), visit);
        }
    }
}

constexpr uint32_t kTooltipDelayMs = 500;
constexpr uint32_t kCaretBlinkMs = 530;
constexpr Color kFocusRing = 0xff5cc8ff;

}  // namespace

Manager::Manager(ManagerOwner* owner) : m_owner(owner) {}

Manager::~Manager() {
    // The owner is being torn down too; nothing may call back into it now.
    m_owner = nullptr;
    // Releasing the tree here, in the body, means the timer and damage lists still exist if a
    // control calls ReapControl on its way out.
    m_root.reset();
}

void Manager::SetRoot(std::unique_ptr<Control> root) {
    if (m_root) {
        // Focus, hover, press and popup may point into the old tree, so they are cleared before it
        // is freed, without sending it events.
        Forget(m_root.get(), true);
    }
    m_root = std::move(root);
    if (m_root) {
        m_root->SetManager(this, nullptr);
    }
    NeedLayout();
}

Control* Manager::FindControl(std::u16string_view name) const {
    return m_root ? m_root->FindControl(name) : nullptr;
}

Control* Manager::FindControlAt(Point pt) {
    if (!m_root) {
        return nullptr;
    }
    // Positions may be stale after a change, so a due layout runs before the hit test.
    EnsureLayout();
    return m_root->FindControlAt(pt);
}

bool Manager::InCaption(Point pt) const {
    // The caption's right value is a distance from the window's right edge, while its top and
    // bottom are coordinates. With {0, 0, 30, 32} and a client width of 400, x from 0 to 369 and y
    // from 0 to 31 are caption.
    return pt.x >= m_caption.left && pt.x < m_client.cx - m_caption.right && pt.y >= m_caption.top &&
           pt.y < m_caption.bottom;
}

void Manager::SetClientSize(Size s) {
    if (s == m_client) {
        return;
    }
    m_client = s;
    NeedLayout();
}

Size Manager::MeasureText(std::u16string_view text, int font) const {
    return TextPainter::Measure(m_fonts, font, text);
}

void Manager::NeedLayout() {
    m_layoutDue = true;
    m_moved.clear();  // the whole window is damaged anyway
    Invalidate();
}

// Puts off the layout and remembers the control, because its new rectangle is known only
// afterwards; EnsureLayout then damages that place.
void Manager::NeedLayoutFor(Control* moved) {
    if (m_layoutDue && m_damageWhole) {
        return;  // a full layout and paint are due already
    }
    m_layoutDue = true;
    if (std::find(m_moved.begin(), m_moved.end(), moved) == m_moved.end()) {
        m_moved.push_back(moved);
    }
    RequestPaintOnce();
}

void Manager::EnsureLayout() {
    // The m_layingOut test stops a nested call made while SetPos is running.
    if (!m_layoutDue || !m_root || m_layingOut) {
        return;
    }
    m_layingOut = true;
    // Cleared before SetPos, so a layout asked for during this one stays due for the next call.
    m_layoutDue = false;
    m_root->SetPos({0, 0, m_client.cx, m_client.cy});
    m_layingOut = false;
    std::vector<Control*> moved;
    // The list is emptied before the loop, so these entries are handled once and later moves start
    // a new list.
    moved.swap(m_moved);
    for (Control* control : moved) {
        Invalidate(control->GetPos());
    }
}

namespace {
// Room for what a control draws just outside its rectangle (a border's anti-aliased edge).
constexpr int kDamageMargin = 2;

Rect Union(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}
}  // namespace

// Many changes lead to one request: the flag holds back more until Paint or TakeDamage clears it.
void Manager::RequestPaintOnce() {
    if (!m_paintRequested && m_owner != nullptr) {
        m_paintRequested = true;
        m_owner->RequestPaint();
    }
}

void Manager::Invalidate() {
    m_damageWhole = true;
    RequestPaintOnce();
}

void Manager::Invalidate(const Rect& area) {
    if (area.IsEmpty()) {
        Invalidate();  // not placed yet: where it will be drawn is not known
        return;
    }
    Rect grown{area.left - kDamageMargin, area.top - kDamageMargin, area.right + kDamageMargin,
               area.bottom + kDamageMargin};
    // Damage is kept as one bounding box. Areas {10, 10, 50, 30} and {100, 10, 120, 30} grow by
    // the margin and join to {8, 8, 122, 32}, which includes the gap between them.
    m_damage = m_damage.IsEmpty() ? grown : Union(m_damage, grown);
    RequestPaintOnce();
}

Rect Manager::TakeDamage() {
    // The layout must come first, since it can add the new places of moved controls to the damage
    // taken below.
    EnsureLayout();  // a layout due invalidates the whole window
    Rect whole{0, 0, m_client.cx, m_client.cy};
    // A paint with no damage recorded covers the whole window, and recorded damage is cut to the
    // client area.
    Rect area = m_damageWhole || m_damage.IsEmpty() ? whole : m_damage.Intersect(whole);
    m_damage = {};
    m_damageWhole = false;
    m_paintRequested = false;  // an area that turns out empty paints nothing, yet is done
    return area;
}

void Manager::Paint(Canvas& cr) {
    m_damage = {};
    m_damageWhole = false;
    Paint(cr, {0, 0, m_client.cx, m_client.cy});
}

void Manager::Paint(Canvas& cr, const Rect& area) {
    // Cleared before drawing, so that an Invalidate made while painting asks for another paint.
    m_paintRequested = false;
    EnsureLayout();
    if (!m_root) {
        return;
    }
    Rect clip = area.Intersect({0, 0, m_client.cx, m_client.cy});
    cr.PushClip(clip);
    m_root->DoPaint(cr, clip);
    // The order sets what lies on top: the tree, then the focus ring, the popup and last the
    // tooltip.
    PaintFocusRing(cr);
    if (m_popupOwner != nullptr) {
        m_popupOwner->PaintPopup(cr, m_popupRect);
    }
    if (m_tooltipShown) {
        PaintTooltip(cr);
    }
    cr.PopClip();
}

void Manager::PaintShadow(Canvas& cr, Size client) {
    if (!m_shadow.Enabled()) {
        return;
    }
    auto image = m_images.Get(m_shadow.image);
    if (!image) {
        return;
    }
    const Rect& c = m_shadow.corner;
    ImageSpec spec;
    spec.file = m_shadow.image;
    spec.corner = c;
    spec.hole = true;
    // The image covers the client size plus the corner margins, the same size RenderWithShadow
    // gives its frame.
    DrawImage(cr, {0, 0, client.cx + c.left + c.right, client.cy + c.top + c.bottom}, spec, *image);
}

// The tip sits below and right of the pointer, slides left at the right edge and flips above at
// the bottom. In a 400 by 300 client with the pointer at (350, 290) and text of 100 by 14, the box
// is 114 by 20 and lands at (284, 264). If it does not fit at all, the top left corner wins.
Rect Manager::GetTooltipRect() const {
    Size text = TextPainter::Measure(m_fonts, -1, m_tooltipText);
    int w = text.cx + 14;
    int h = text.cy + 6;
    int x = m_tooltipAt.x + 10;
    int y = m_tooltipAt.y + 20;
    if (x + w > m_client.cx - 2) {
        x = m_client.cx - 2 - w;
    }
    if (y + h > m_client.cy - 2) {
        y = m_tooltipAt.y - h - 6;
    }
    x = std::max(2, x);
    y = std::max(2, y);
    return {x, y, x + w, y + h};
}

void Manager::PaintTooltip(Canvas& cr) {
    Rect rc = GetTooltipRect();
    FillRoundRect(cr, rc, {6, 6}, 0xf2262b35);
    StrokeRect(cr, rc, 1, {6, 6}, 0xff3e4554);
    TextPainter::Draw(cr, m_fonts, -1, m_tooltipText, rc, 0xffd8dce4,
                      kSingleLine | kVAlignCenter | kAlignCenter);
}

bool Manager::IsFocusRingShown() const {
    // An edit box shows its focus by its caret and border.
    return m_focus != nullptr && m_focusByKeyboard && m_focus->IsShown() &&
           dynamic_cast<Edit*>(m_focus) == nullptr;
}

void Manager::PaintFocusRing(Canvas& cr) {
    if (!IsFocusRingShown()) {
        return;
    }
    const Rect& at = m_focus->GetPos();
    // Just outside the control where there is room, never outside the window.
    Rect ring{std::max(0, at.left - 2), std::max(0, at.top - 2), std::min(m_client.cx, at.right + 2),
              std::min(m_client.cy, at.bottom + 2)};
    StrokeRect(cr, ring, 1, {}, kFocusRing);
}

void Manager::Dispatch(Control* control, Event& event) {
    if (control != nullptr) {
        control->DoEvent(event);
    }
}

void Manager::HideTooltip() {
    if (m_owner != nullptr) {
        m_owner->StopTimer(kTooltipTimer);
    }
    if (m_tooltipShown) {
        m_tooltipShown = false;
        Invalidate();
    }
}

void Manager::UpdateCursor(Control* control) {
    Cursor next = Cursor::Arrow;
    if (control != nullptr && control->IsInteractive()) {
        next = dynamic_cast<Edit*>(control) != nullptr ? Cursor::IBeam : Cursor::Hand;
    }
    // The owner hears of a cursor only when it differs from the last one set.
    if (next != m_cursor) {
        m_cursor = next;
        if (m_owner != nullptr) {
            m_owner->SetCursor(next);
        }
    }
}

void Manager::SetHot(Control* control) {
    if (control == m_hot) {
        return;
    }
    Control* old = m_hot;
    // The new target is stored before the events go out. If the leave handler gets it forgotten,
    // m_hot is null by then and Dispatch drops the enter event.
    m_hot = control;
    HideTooltip();
    Event leave{EventType::MouseLeave, m_lastPointer};
    Dispatch(old, leave);
    Event enter{EventType::MouseEnter, m_lastPointer};
    Dispatch(m_hot, enter);
    if (m_hot != nullptr && !m_hot->GetToolTip().empty() && m_owner != nullptr) {
        m_owner->StartTimer(kTooltipTimer, kTooltipDelayMs);
    }
    UpdateCursor(m_hot);
}

void Manager::OnMouseMove(Point pt, uint32_t modifiers) {
    if (!m_inputEnabled) {
        return;
    }
    bool moved = pt != m_lastPointer;
    m_lastPointer = pt;
    if (m_popupOwner != nullptr && m_popupRect.Contains(pt)) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        m_popupOwner->PopupEvent(move, m_popupRect);
        SetHot(nullptr);
        return;
    }
    // A pressed control receives the moves until release, wherever the pointer goes, and hover
    // does not change meanwhile.
    if (m_pushed != nullptr) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        Dispatch(m_pushed, move);
        return;
    }
    Control* over = FindControlAt(pt);
    if (over == m_hot && moved && m_tooltipShown) {
        // The tip follows a fresh hover, not every small move over the same control.
        return;
    }
    SetHot(over);
    if (m_hot != nullptr) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        Dispatch(m_hot, move);
    }
}

void Manager::OnMouseLeave() {
    m_lastPointer = {-1, -1};
    if (m_pushed == nullptr) {
        SetHot(nullptr);
    }
    HideTooltip();
}

void Manager::OnButtonDown(Point pt, uint32_t modifiers) {
    if (!m_inputEnabled) {
        return;
    }
    m_lastPointer = pt;
    HideTooltip();
    if (m_popupOwner != nullptr) {
        if (m_popupRect.Contains(pt)) {
            Event down{EventType::ButtonDown, pt, 0, modifiers};
            m_popupOwner->PopupEvent(down, m_popupRect);
            return;
        }
        // A press outside the list closes it and goes no further.
        ClosePopup();
        return;
    }
    Control* over = FindControlAt(pt);
    SetHot(over);
    m_focusByKeyboard = false;
    // A press on something that cannot take focus clears the focus. The keyboard flag was reset
    // just before, so a click shows no focus ring.
    SetFocus(over != nullptr && over->IsFocusable() ? over : nullptr);
    if (over != nullptr && over->IsInteractive()) {
        // Set before the event is sent, so that a handler that disables input or removes the
        // control finds the press and can end it.
        m_pushed = over;
        Event down{EventType::ButtonDown, pt, 0, modifiers};
        Dispatch(over, down);
    } else if (InCaption(pt) && m_owner != nullptr) {
        m_owner->BeginCaptionDrag(pt);
    }
}

void Manager::OnButtonUp(Point pt, uint32_t modifiers) {
    m_lastPointer = pt;
    // A control pressed before the popup opened still gets its own release, even if the pointer is
    // now over the popup.
    if (m_popupOwner != nullptr && m_popupRect.Contains(pt) && m_pushed == nullptr) {
        Event up{EventType::ButtonUp, pt, 0, modifiers};
        m_popupOwner->PopupEvent(up, m_popupRect);
        return;
    }
    Control* target = m_pushed;
    if (target == nullptr) {
        return;
    }
    // Cleared before the dispatch, so if the handler disables input, SetInputEnabled does not send
    // a second ButtonUp.
    m_pushed = nullptr;
    Event up{EventType::ButtonUp, pt, 0, modifiers};
    Dispatch(target, up);
    // The handler may have disabled input or replaced the root, so both are tested again before
    // the hover is updated.
    if (m_inputEnabled && m_root) {
        SetHot(FindControlAt(pt));
    }
}

std::vector<Control*> Manager::FocusChain() const {
    std::vector<Control*> chain;
    Walk(m_root.get(), [&chain](Control* c) {
        if (c->IsFocusable() && c->IsEnabled() && c->IsShown()) {
            chain.push_back(c);
        }
    });
    // Floating controls sit anywhere in the tree; Tab follows what the eye reads.
    std::stable_sort(chain.begin(), chain.end(), [](const Control* a, const Control* b) {
        const Rect& ra = a->GetPos();
        const Rect& rb = b->GetPos();
        return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
    });
    return chain;
}

void Manager::MoveFocus(bool back) {
    auto chain = FocusChain();
    if (chain.empty()) {
        return;
    }
    m_focusByKeyboard = true;
    auto it = std::find(chain.begin(), chain.end(), m_focus);
    // With no focus, or with focus on a control now hidden or disabled, Tab starts at the first
    // control and Shift+Tab at the last.
    if (it == chain.end()) {
        SetFocus(back ? chain.back() : chain.front());
    } else if (back) {
        SetFocus(it == chain.begin() ? chain.back() : *(it - 1));
    } else {
        SetFocus(it + 1 == chain.end() ? chain.front() : *(it + 1));
    }
    // If the chain holds only the focused control, SetFocus returns early, yet the ring may have
    // to appear now that the keyboard is in use.
    Invalidate();
}

// True means the named button was shown and enabled and was activated; what Activate returned is
// ignored.
bool Manager::PressButton(const std::u16string& name) {
    Control* button = name.empty() ? nullptr : FindControl(name);
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) {
        return false;
    }
    button->Activate();
    return true;
}

bool Manager::PressCancelButton() {
    return PressButton(m_cancelButton);
}

void Manager::OnKeyDown(uint32_t key, uint32_t modifiers) {
    if (!m_inputEnabled) {
        return;
    }
    HideTooltip();
    // An open popup takes the keys, so Tab, Enter and Escape do not reach the focus or the default
    // buttons until it closes.
    if (m_popupOwner != nullptr) {
        if (key == vk::kEscape) {
            ClosePopup();
        } else {
            Event down{EventType::KeyDown, m_lastPointer, key, modifiers};
            m_popupOwner->PopupEvent(down, m_popupRect);
        }
        return;
    }
    if (key == vk::kTab) {
        MoveFocus((modifiers & kModShift) != 0);
        return;
    }
    // A focused button takes Enter itself; otherwise Enter is the default button's and Escape the cancel's.
    const bool focusedButton = m_focus != nullptr && dynamic_cast<Edit*>(m_focus) == nullptr;
    if (key == vk::kEscape || (key == vk::kReturn && !focusedButton)) {
        // The key is used up here even when there is no such button to press.
        PressButton(key == vk::kEscape ? m_cancelButton : m_defaultButton);
        return;
    }
    Event down{EventType::KeyDown, m_lastPointer, key, modifiers};
    Dispatch(m_focus, down);
}

void Manager::OnChar(std::u16string_view text) {
    if (!m_inputEnabled || m_focus == nullptr || m_popupOwner != nullptr) {
        return;
    }
    Event ch{EventType::Char, m_lastPointer};
    ch.text = std::u16string(text);
    Dispatch(m_focus, ch);
}

void Manager::OnPaste(std::u16string_view text) {
    // Goes to whatever has the focus when the text arrives, which may not be the control that
    // asked for it, and is dropped in the same cases as typing.
    OnChar(text);
}

void Manager::CopyToClipboard(std::u16string_view text) {
    if (m_owner != nullptr && !text.empty()) {
        m_owner->CopyToClipboard(text);
    }
}

void Manager::RequestPaste() {
    if (m_owner != nullptr) {
        m_owner->RequestPaste();
    }
}

void Manager::OnActivate(bool active) {
    if (!active) {
        ClosePopup();
        HideTooltip();
    }
}

bool Manager::OnTimer(uint32_t id) {
    // Smaller ids are not the manager's; false leaves them to the caller.
    if (id < kTimerBase) {
        return false;
    }
    if (id == kTooltipTimer) {
        if (m_owner != nullptr) {
            // The tooltip timer is used as a one-shot, so it stops at its first tick.
            m_owner->StopTimer(kTooltipTimer);
        }
        if (m_hot != nullptr && !m_hot->GetToolTip().empty() && m_pushed == nullptr && m_inputEnabled) {
            m_tooltipShown = true;
            m_tooltipText = m_hot->GetToolTip();
            m_tooltipAt = m_lastPointer;
            Invalidate();
        }
        return true;
    }
    if (id == kCaretTimer) {
        m_caretOn = !m_caretOn;
        Invalidate();
        return true;
    }
    for (const auto& slot : m_timers) {
        if (slot.nativeId == id) {
            Event tick{EventType::Timer, m_lastPointer};
            tick.timerId = slot.id;
            // The handler may set or kill timers and so change m_timers; returning right after the
            // dispatch avoids going on with the loop.
            Dispatch(slot.control, tick);
            return true;
        }
    }
    // A tick that was already queued when its timer was killed.
    return true;
}

void Manager::SetInputEnabled(bool enabled) {
    m_inputEnabled = enabled;
    if (!enabled) {
        ClosePopup();
        if (m_pushed != nullptr) {
            Control* target = m_pushed;
            m_pushed = nullptr;
            // The held control still learns that its press ended, at a point outside the client
            // area.
            Event up{EventType::ButtonUp, {-1, -1}};
            Dispatch(target, up);
        }
        SetHot(nullptr);
    }
}

void Manager::SetFocus(Control* control) {
    if (control == m_focus) {
        return;
    }
    Control* old = m_focus;
    // m_focus changes before either event, so both handlers already see the new focus.
    m_focus = control;
    Event kill{EventType::KillFocus, m_lastPointer};
    Dispatch(old, kill);
    Event set{EventType::SetFocus, m_lastPointer};
    Dispatch(m_focus, set);
    CaretMoved();
}

void Manager::CaretMoved() {
    auto* edit = dynamic_cast<Edit*>(m_focus);
    if (m_owner == nullptr) {
        return;
    }
    // A writable edit box gets a lit caret, a blink timer and the input method at its caret; other
    // controls and read-only boxes turn all three off.
    if (edit != nullptr && !edit->IsReadOnly()) {
        m_caretOn = true;
        m_owner->StartTimer(kCaretTimer, kCaretBlinkMs);
        m_owner->ImeFocus(true, edit->CaretRect());
    } else {
        m_caretOn = false;
        m_owner->StopTimer(kCaretTimer);
        m_owner->ImeFocus(false, {});
    }
    Invalidate();
}

bool Manager::SetTimer(Control* control, uintptr_t id, uint32_t elapseMs) {
    if (m_owner == nullptr || control == nullptr) {
        return false;
    }
    for (const auto& slot : m_timers) {
        if (slot.control == control && slot.id == id) {
            return m_owner->StartTimer(slot.nativeId, elapseMs);
        }
    }
    // Controls choose their own ids and two may use the same one, so each pair of control and id
    // gets its own native id. Setting the same pair again reuses its slot.
    uint32_t native = m_nextTimer++;
    if (!m_owner->StartTimer(native, elapseMs)) {
        return false;
    }
    m_timers.push_back({control, id, native});
    return true;
}

void Manager::KillTimer(Control* control, uintptr_t id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->control == control && it->id == id) {
            if (m_owner != nullptr) {
                m_owner->StopTimer(it->nativeId);
            }
            m_timers.erase(it);
            return;
        }
    }
}

void Manager::KillTimers(Control* control) {
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        // Matches the control itself only; the timers of its children stay.
        if (it->control == control) {
            if (m_owner != nullptr) {
                m_owner->StopTimer(it->nativeId);
            }
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::SendNotify(Control* sender, std::u16string_view type, uintptr_t wParam, intptr_t lParam) {
    if (m_owner == nullptr) {
        return;
    }
    Notification n{std::u16string(type), sender, wParam, lParam, m_lastPointer};
    m_owner->OnNotify(n);
}

void Manager::OpenPopup(Control* owner, const Rect& rc) {
    // The earlier popup's owner gets its PopupClosed before the new owner is stored.
    ClosePopup();
    HideTooltip();
    m_popupOwner = owner;
    m_popupRect = rc;
    Invalidate();
}

void Manager::ClosePopup() {
    if (m_popupOwner == nullptr) {
        return;
    }
    Control* owner = m_popupOwner;
    // Cleared before the callback, so a ClosePopup called from PopupClosed returns at once.
    m_popupOwner = nullptr;
    owner->PopupClosed();
    Invalidate();
}

// Drops the popup, press, hover and focus held by the control or anything below it. With dying
// set, the pointers are cleared silently; otherwise each holder gets the event that ends its
// state. Each pointer is cleared before its event, so a nested call does not send it twice.
void Manager::Forget(Control* control, bool dying) {
    if (control == nullptr) {
        return;
    }
    if (m_popupOwner != nullptr && IsWithin(m_popupOwner, control)) {
        Control* owner = m_popupOwner;
        m_popupOwner = nullptr;
        if (!dying) {
            owner->PopupClosed();
        }
    }
    if (m_pushed != nullptr && IsWithin(m_pushed, control)) {
        Control* target = m_pushed;
        m_pushed = nullptr;
        if (!dying) {
            Event up{EventType::ButtonUp, {-1, -1}};
            Dispatch(target, up);
        }
    }
    if (m_hot != nullptr && IsWithin(m_hot, control)) {
        Control* target = m_hot;
        m_hot = nullptr;
        HideTooltip();
        if (!dying) {
            Event leave{EventType::MouseLeave, m_lastPointer};
            Dispatch(target, leave);
        }
    }
    if (m_focus != nullptr && IsWithin(m_focus, control)) {
        Control* target = m_focus;
        m_focus = nullptr;
        if (!dying) {
            Event kill{EventType::KillFocus, m_lastPointer};
            Dispatch(target, kill);
        }
        // With the focus now null, this stops the caret timer and the input method.
        CaretMoved();
    }
    Invalidate();
}

void Manager::ForgetControl(Control* control) {
    Forget(control, false);
}

void Manager::ReapControl(Control* control) {
    Forget(control, true);
    // EnsureLayout reads the position of the controls in this list, and OnTimer dispatches to
    // those in m_timers, so a destroyed control must leave both.
    std::erase(m_moved, control);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            if (m_owner != nullptr) {
                m_owner->StopTimer(it->nativeId);
            }
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::GroupSelected(Option* option) {
    Walk(m_root.get(), [option](Control* c) {
        auto* other = dynamic_cast<Option*>(c);
        // The search spans the whole window, not just siblings. Two empty groups compare equal as
        // well, so the caller should pass an option that has a group.
        if (other != nullptr && other != option && other->GetGroup() == option->GetGroup()) {
            other->Selected(false);
        }
    });
}

}  // namespace toolkit
