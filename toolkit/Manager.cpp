#include "toolkit/Manager.h"

#include <cairo.h>

#include <algorithm>
#include <functional>

#include "toolkit/Containers.h"
#include "toolkit/Controls.h"

namespace toolkit {

namespace {

bool IsWithin(const Control* control, const Control* ancestor) {
    for (const Control* c = control; c != nullptr; c = c->GetParent()) {
        if (c == ancestor) {
            return true;
        }
    }
    return false;
}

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

Manager::Manager(ManagerOwner* owner) : owner_(owner) {}

Manager::~Manager() {
    // The owner is being torn down too; nothing may call back into it now.
    owner_ = nullptr;
    root_.reset();
}

void Manager::SetRoot(std::unique_ptr<Control> root) {
    if (root_) {
        Forget(root_.get(), true);
    }
    root_ = std::move(root);
    if (root_) {
        root_->SetManager(this, nullptr);
    }
    NeedLayout();
}

Control* Manager::FindControl(std::u16string_view name) const {
    return root_ ? root_->FindControl(name) : nullptr;
}

Control* Manager::FindControlAt(Point pt) {
    if (!root_) {
        return nullptr;
    }
    EnsureLayout();
    return root_->FindControlAt(pt);
}

bool Manager::InCaption(Point pt) const {
    return pt.x >= caption_.left && pt.x < client_.cx - caption_.right && pt.y >= caption_.top &&
           pt.y < caption_.bottom;
}

void Manager::SetClientSize(Size s) {
    if (s == client_) {
        return;
    }
    client_ = s;
    NeedLayout();
}

Size Manager::MeasureText(std::u16string_view text, int font) const {
    return TextPainter::Measure(fonts_, font, text);
}

void Manager::NeedLayout() {
    layoutDue_ = true;
    moved_.clear();  // the whole window is damaged anyway
    Invalidate();
}

void Manager::NeedLayoutFor(Control* moved) {
    if (layoutDue_ && damageWhole_) {
        return;  // a full layout and paint are due already
    }
    layoutDue_ = true;
    if (std::find(moved_.begin(), moved_.end(), moved) == moved_.end()) {
        moved_.push_back(moved);
    }
    RequestPaintOnce();
}

void Manager::EnsureLayout() {
    if (!layoutDue_ || !root_ || layingOut_) {
        return;
    }
    layingOut_ = true;
    layoutDue_ = false;
    root_->SetPos({0, 0, client_.cx, client_.cy});
    layingOut_ = false;
    std::vector<Control*> moved;
    moved.swap(moved_);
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

void Manager::RequestPaintOnce() {
    if (!paintRequested_ && owner_ != nullptr) {
        paintRequested_ = true;
        owner_->RequestPaint();
    }
}

void Manager::Invalidate() {
    damageWhole_ = true;
    RequestPaintOnce();
}

void Manager::Invalidate(const Rect& area) {
    if (area.IsEmpty()) {
        Invalidate();  // not placed yet: where it will be drawn is not known
        return;
    }
    Rect grown{area.left - kDamageMargin, area.top - kDamageMargin, area.right + kDamageMargin,
               area.bottom + kDamageMargin};
    damage_ = damage_.IsEmpty() ? grown : Union(damage_, grown);
    RequestPaintOnce();
}

Rect Manager::TakeDamage() {
    EnsureLayout();  // a layout due invalidates the whole window
    Rect whole{0, 0, client_.cx, client_.cy};
    Rect area = damageWhole_ || damage_.IsEmpty() ? whole : damage_.Intersect(whole);
    damage_ = {};
    damageWhole_ = false;
    paintRequested_ = false;  // an area that turns out empty paints nothing, yet is done
    return area;
}

void Manager::Paint(cairo_t* cr) {
    damage_ = {};
    damageWhole_ = false;
    Paint(cr, {0, 0, client_.cx, client_.cy});
}

void Manager::Paint(cairo_t* cr, const Rect& area) {
    paintRequested_ = false;
    EnsureLayout();
    if (!root_) {
        return;
    }
    Rect clip = area.Intersect({0, 0, client_.cx, client_.cy});
    cairo_save(cr);
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
    root_->DoPaint(cr, clip);
    PaintFocusRing(cr);
    if (popupOwner_ != nullptr) {
        popupOwner_->PaintPopup(cr, popupRect_);
    }
    if (tooltipShown_) {
        PaintTooltip(cr);
    }
    cairo_restore(cr);
}

void Manager::PaintShadow(cairo_t* cr, Size client) {
    if (!shadow_.Enabled()) {
        return;
    }
    auto image = images_.Get(shadow_.image);
    if (!image) {
        return;
    }
    const Rect& c = shadow_.corner;
    ImageSpec spec;
    spec.file = shadow_.image;
    spec.corner = c;
    spec.hole = true;
    DrawImage(cr, {0, 0, client.cx + c.left + c.right, client.cy + c.top + c.bottom}, spec, *image);
}

Rect Manager::GetTooltipRect() const {
    Size text = TextPainter::Measure(fonts_, -1, tooltipText_);
    int w = text.cx + 14;
    int h = text.cy + 6;
    int x = tooltipAt_.x + 10;
    int y = tooltipAt_.y + 20;
    if (x + w > client_.cx - 2) {
        x = client_.cx - 2 - w;
    }
    if (y + h > client_.cy - 2) {
        y = tooltipAt_.y - h - 6;
    }
    x = std::max(2, x);
    y = std::max(2, y);
    return {x, y, x + w, y + h};
}

void Manager::PaintTooltip(cairo_t* cr) {
    Rect rc = GetTooltipRect();
    FillRoundRect(cr, rc, {6, 6}, 0xf2262b35);
    StrokeRect(cr, rc, 1, {6, 6}, 0xff3e4554);
    TextPainter::Draw(cr, fonts_, -1, tooltipText_, rc, 0xffd8dce4,
                      kSingleLine | kVAlignCenter | kAlignCenter);
}

bool Manager::IsFocusRingShown() const {
    // An edit box shows its focus by its caret and border.
    return focus_ != nullptr && focusByKeyboard_ && focus_->IsShown() &&
           dynamic_cast<Edit*>(focus_) == nullptr;
}

void Manager::PaintFocusRing(cairo_t* cr) {
    if (!IsFocusRingShown()) {
        return;
    }
    const Rect& at = focus_->GetPos();
    // Just outside the control where there is room, never outside the window.
    Rect ring{std::max(0, at.left - 2), std::max(0, at.top - 2), std::min(client_.cx, at.right + 2),
              std::min(client_.cy, at.bottom + 2)};
    StrokeRect(cr, ring, 1, {}, kFocusRing);
}

void Manager::Dispatch(Control* control, Event& event) {
    if (control != nullptr) {
        control->DoEvent(event);
    }
}

void Manager::HideTooltip() {
    if (owner_ != nullptr) {
        owner_->StopTimer(kTooltipTimer);
    }
    if (tooltipShown_) {
        tooltipShown_ = false;
        Invalidate();
    }
}

void Manager::UpdateCursor(Control* control) {
    Cursor next = Cursor::Arrow;
    if (control != nullptr && control->IsInteractive()) {
        next = dynamic_cast<Edit*>(control) != nullptr ? Cursor::IBeam : Cursor::Hand;
    }
    if (next != cursor_) {
        cursor_ = next;
        if (owner_ != nullptr) {
            owner_->SetCursor(next);
        }
    }
}

void Manager::SetHot(Control* control) {
    if (control == hot_) {
        return;
    }
    Control* old = hot_;
    hot_ = control;
    HideTooltip();
    Event leave{EventType::MouseLeave, lastPointer_};
    Dispatch(old, leave);
    Event enter{EventType::MouseEnter, lastPointer_};
    Dispatch(hot_, enter);
    if (hot_ != nullptr && !hot_->GetToolTip().empty() && owner_ != nullptr) {
        owner_->StartTimer(kTooltipTimer, kTooltipDelayMs);
    }
    UpdateCursor(hot_);
}

void Manager::OnMouseMove(Point pt, uint32_t modifiers) {
    if (!inputEnabled_) {
        return;
    }
    bool moved = pt != lastPointer_;
    lastPointer_ = pt;
    if (popupOwner_ != nullptr && popupRect_.Contains(pt)) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        popupOwner_->PopupEvent(move, popupRect_);
        SetHot(nullptr);
        return;
    }
    if (pushed_ != nullptr) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        Dispatch(pushed_, move);
        return;
    }
    Control* over = FindControlAt(pt);
    if (over == hot_ && moved && tooltipShown_) {
        // The tip follows a fresh hover, not every small move over the same control.
        return;
    }
    SetHot(over);
    if (hot_ != nullptr) {
        Event move{EventType::MouseMove, pt, 0, modifiers};
        Dispatch(hot_, move);
    }
}

void Manager::OnMouseLeave() {
    lastPointer_ = {-1, -1};
    if (pushed_ == nullptr) {
        SetHot(nullptr);
    }
    HideTooltip();
}

void Manager::OnButtonDown(Point pt, uint32_t modifiers) {
    if (!inputEnabled_) {
        return;
    }
    lastPointer_ = pt;
    HideTooltip();
    if (popupOwner_ != nullptr) {
        if (popupRect_.Contains(pt)) {
            Event down{EventType::ButtonDown, pt, 0, modifiers};
            popupOwner_->PopupEvent(down, popupRect_);
            return;
        }
        // A press outside the list closes it and goes no further.
        ClosePopup();
        return;
    }
    Control* over = FindControlAt(pt);
    SetHot(over);
    focusByKeyboard_ = false;
    SetFocus(over != nullptr && over->IsFocusable() ? over : nullptr);
    if (over != nullptr && over->IsInteractive()) {
        pushed_ = over;
        Event down{EventType::ButtonDown, pt, 0, modifiers};
        Dispatch(over, down);
    } else if (InCaption(pt) && owner_ != nullptr) {
        owner_->BeginCaptionDrag(pt);
    }
}

void Manager::OnButtonUp(Point pt, uint32_t modifiers) {
    lastPointer_ = pt;
    if (popupOwner_ != nullptr && popupRect_.Contains(pt) && pushed_ == nullptr) {
        Event up{EventType::ButtonUp, pt, 0, modifiers};
        popupOwner_->PopupEvent(up, popupRect_);
        return;
    }
    Control* target = pushed_;
    if (target == nullptr) {
        return;
    }
    pushed_ = nullptr;
    Event up{EventType::ButtonUp, pt, 0, modifiers};
    Dispatch(target, up);
    if (inputEnabled_ && root_) {
        SetHot(FindControlAt(pt));
    }
}

std::vector<Control*> Manager::FocusChain() const {
    std::vector<Control*> chain;
    Walk(root_.get(), [&chain](Control* c) {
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
    focusByKeyboard_ = true;
    auto it = std::find(chain.begin(), chain.end(), focus_);
    if (it == chain.end()) {
        SetFocus(back ? chain.back() : chain.front());
    } else if (back) {
        SetFocus(it == chain.begin() ? chain.back() : *(it - 1));
    } else {
        SetFocus(it + 1 == chain.end() ? chain.front() : *(it + 1));
    }
    Invalidate();
}

bool Manager::PressButton(const std::u16string& name) {
    Control* button = name.empty() ? nullptr : FindControl(name);
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) {
        return false;
    }
    button->Activate();
    return true;
}

bool Manager::PressCancelButton() {
    return PressButton(cancelButton_);
}

void Manager::OnKeyDown(uint32_t key, uint32_t modifiers) {
    if (!inputEnabled_) {
        return;
    }
    HideTooltip();
    if (popupOwner_ != nullptr) {
        if (key == vk::kEscape) {
            ClosePopup();
        } else {
            Event down{EventType::KeyDown, lastPointer_, key, modifiers};
            popupOwner_->PopupEvent(down, popupRect_);
        }
        return;
    }
    if (key == vk::kTab) {
        MoveFocus((modifiers & kModShift) != 0);
        return;
    }
    // A focused button takes Enter itself; otherwise Enter is the default button's and Escape the cancel's.
    const bool focusedButton = focus_ != nullptr && dynamic_cast<Edit*>(focus_) == nullptr;
    if (key == vk::kEscape || (key == vk::kReturn && !focusedButton)) {
        PressButton(key == vk::kEscape ? cancelButton_ : defaultButton_);
        return;
    }
    Event down{EventType::KeyDown, lastPointer_, key, modifiers};
    Dispatch(focus_, down);
}

void Manager::OnChar(std::u16string_view text) {
    if (!inputEnabled_ || focus_ == nullptr || popupOwner_ != nullptr) {
        return;
    }
    Event ch{EventType::Char, lastPointer_};
    ch.text = std::u16string(text);
    Dispatch(focus_, ch);
}

void Manager::OnPaste(std::u16string_view text) {
    OnChar(text);
}

void Manager::CopyToClipboard(std::u16string_view text) {
    if (owner_ != nullptr && !text.empty()) {
        owner_->CopyToClipboard(text);
    }
}

void Manager::RequestPaste() {
    if (owner_ != nullptr) {
        owner_->RequestPaste();
    }
}

void Manager::OnActivate(bool active) {
    if (!active) {
        ClosePopup();
        HideTooltip();
    }
}

bool Manager::OnTimer(uint32_t id) {
    if (id < kTimerBase) {
        return false;
    }
    if (id == kTooltipTimer) {
        if (owner_ != nullptr) {
            owner_->StopTimer(kTooltipTimer);
        }
        if (hot_ != nullptr && !hot_->GetToolTip().empty() && pushed_ == nullptr && inputEnabled_) {
            tooltipShown_ = true;
            tooltipText_ = hot_->GetToolTip();
            tooltipAt_ = lastPointer_;
            Invalidate();
        }
        return true;
    }
    if (id == kCaretTimer) {
        caretOn_ = !caretOn_;
        Invalidate();
        return true;
    }
    for (const auto& slot : timers_) {
        if (slot.nativeId == id) {
            Event tick{EventType::Timer, lastPointer_};
            tick.timerId = slot.id;
            Dispatch(slot.control, tick);
            return true;
        }
    }
    // A tick that was already queued when its timer was killed.
    return true;
}

void Manager::SetInputEnabled(bool enabled) {
    inputEnabled_ = enabled;
    if (!enabled) {
        ClosePopup();
        if (pushed_ != nullptr) {
            Control* target = pushed_;
            pushed_ = nullptr;
            Event up{EventType::ButtonUp, {-1, -1}};
            Dispatch(target, up);
        }
        SetHot(nullptr);
    }
}

void Manager::SetFocus(Control* control) {
    if (control == focus_) {
        return;
    }
    Control* old = focus_;
    focus_ = control;
    Event kill{EventType::KillFocus, lastPointer_};
    Dispatch(old, kill);
    Event set{EventType::SetFocus, lastPointer_};
    Dispatch(focus_, set);
    CaretMoved();
}

void Manager::CaretMoved() {
    auto* edit = dynamic_cast<Edit*>(focus_);
    if (owner_ == nullptr) {
        return;
    }
    if (edit != nullptr && !edit->IsReadOnly()) {
        caretOn_ = true;
        owner_->StartTimer(kCaretTimer, kCaretBlinkMs);
        owner_->ImeFocus(true, edit->CaretRect());
    } else {
        caretOn_ = false;
        owner_->StopTimer(kCaretTimer);
        owner_->ImeFocus(false, {});
    }
    Invalidate();
}

bool Manager::SetTimer(Control* control, uintptr_t id, uint32_t elapseMs) {
    if (owner_ == nullptr || control == nullptr) {
        return false;
    }
    for (const auto& slot : timers_) {
        if (slot.control == control && slot.id == id) {
            return owner_->StartTimer(slot.nativeId, elapseMs);
        }
    }
    uint32_t native = nextTimer_++;
    if (!owner_->StartTimer(native, elapseMs)) {
        return false;
    }
    timers_.push_back({control, id, native});
    return true;
}

void Manager::KillTimer(Control* control, uintptr_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->control == control && it->id == id) {
            if (owner_ != nullptr) {
                owner_->StopTimer(it->nativeId);
            }
            timers_.erase(it);
            return;
        }
    }
}

void Manager::KillTimers(Control* control) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->control == control) {
            if (owner_ != nullptr) {
                owner_->StopTimer(it->nativeId);
            }
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::SendNotify(Control* sender, std::u16string_view type, uintptr_t wParam, intptr_t lParam) {
    if (owner_ == nullptr) {
        return;
    }
    Notification n{std::u16string(type), sender, wParam, lParam, lastPointer_};
    owner_->OnNotify(n);
}

void Manager::OpenPopup(Control* owner, const Rect& rc) {
    ClosePopup();
    HideTooltip();
    popupOwner_ = owner;
    popupRect_ = rc;
    Invalidate();
}

void Manager::ClosePopup() {
    if (popupOwner_ == nullptr) {
        return;
    }
    Control* owner = popupOwner_;
    popupOwner_ = nullptr;
    owner->PopupClosed();
    Invalidate();
}

void Manager::Forget(Control* control, bool dying) {
    if (control == nullptr) {
        return;
    }
    if (popupOwner_ != nullptr && IsWithin(popupOwner_, control)) {
        Control* owner = popupOwner_;
        popupOwner_ = nullptr;
        if (!dying) {
            owner->PopupClosed();
        }
    }
    if (pushed_ != nullptr && IsWithin(pushed_, control)) {
        Control* target = pushed_;
        pushed_ = nullptr;
        if (!dying) {
            Event up{EventType::ButtonUp, {-1, -1}};
            Dispatch(target, up);
        }
    }
    if (hot_ != nullptr && IsWithin(hot_, control)) {
        Control* target = hot_;
        hot_ = nullptr;
        HideTooltip();
        if (!dying) {
            Event leave{EventType::MouseLeave, lastPointer_};
            Dispatch(target, leave);
        }
    }
    if (focus_ != nullptr && IsWithin(focus_, control)) {
        Control* target = focus_;
        focus_ = nullptr;
        if (!dying) {
            Event kill{EventType::KillFocus, lastPointer_};
            Dispatch(target, kill);
        }
        CaretMoved();
    }
    Invalidate();
}

void Manager::ForgetControl(Control* control) {
    Forget(control, false);
}

void Manager::ReapControl(Control* control) {
    Forget(control, true);
    std::erase(moved_, control);
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->control == control) {
            if (owner_ != nullptr) {
                owner_->StopTimer(it->nativeId);
            }
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::GroupSelected(Option* option) {
    Walk(root_.get(), [option](Control* c) {
        auto* other = dynamic_cast<Option*>(c);
        if (other != nullptr && other != option && other->GetGroup() == option->GetGroup()) {
            other->Selected(false);
        }
    });
}

}  // namespace toolkit
