/*
 * Turns a window layout written as XML into a tree of controls and hands it to a Manager.
 * BuildWindow reads the Window element's attributes and its Font children into locals, while
 * Builder creates the single root control and, by recursion, everything below it, getting each
 * object from CreateControl. The sizes, caption, shadow, fonts and tree reach the manager only
 * after the whole document has been accepted. Reading is strict: an unknown element or a rejected
 * attribute ends the build with a message that says where.
 */
#include "toolkit/Builder.h"

#include <pugixml.hpp>

#include "toolkit/Containers.h"
#include "toolkit/Controls.h"
#include "toolkit/Manager.h"

namespace toolkit {

// Names match exactly, including case. Null means an unknown kind, which Build reports as an
// error, so a new control class needs an entry here before a layout can use it.
std::unique_ptr<Control> CreateControl(std::u16string_view kind) {
    if (kind == u"Control") {
        return std::make_unique<Control>();
    }
    if (kind == u"Label") {
        return std::make_unique<Label>();
    }
    if (kind == u"Button") {
        return std::make_unique<Button>();
    }
    if (kind == u"Option") {
        return std::make_unique<Option>();
    }
    if (kind == u"Edit") {
        return std::make_unique<Edit>();
    }
    if (kind == u"Combo") {
        return std::make_unique<Combo>();
    }
    if (kind == u"Progress") {
        return std::make_unique<Progress>();
    }
    if (kind == u"Container") {
        return std::make_unique<Container>();
    }
    if (kind == u"VerticalLayout") {
        return std::make_unique<VerticalLayout>();
    }
    if (kind == u"HorizontalLayout") {
        return std::make_unique<HorizontalLayout>();
    }
    if (kind == u"TabLayout") {
        return std::make_unique<TabLayout>();
    }
    return nullptr;
}

namespace {

// Carries the message of a failed build up through the recursion. Every failure returns at once,
// so the message is the one set where the trouble was found.
struct Builder {
    std::u16string error;

    // Names an element for a message: a Button named btn_ok gives Button "btn_ok", one without a
    // name just Button. A missing attribute reads as an empty string in pugixml, not as null.
    std::u16string Where(const pugi::xml_node& node) const {
        std::u16string where = Utf16(node.name());
        const char* name = node.attribute("name").value();
        if (*name != '\0') {
            where += u" \"" + Utf16(name) + u"\"";
        }
        return where;
    }

    // The result is always false, so a bool function can return the call directly; Build returns
    // null after it instead.
    bool Fail(const pugi::xml_node& node, std::u16string_view what) {
        error = Where(node) + u": " + std::u16string(what);
        return false;
    }

    bool AddItems(const pugi::xml_node& node, Combo& combo) {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (std::string_view(child.name()) != "Item") {
                return Fail(child, u"a combo holds only Item elements");
            }
            Combo::Item item;
            // Kept aside until the item is in the combo, because selecting needs its index and the
            // attributes may come in any order.
            bool selected = false;
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                std::string_view key = a.name();
                std::u16string value = Utf16(a.value());
                if (key == "text") {
                    item.text = value;
                } else if (key == "userdata") {
                    item.userData = value;
                } else if (key == "height") {
                    auto h = ParseInt(value);
                    // Zero and negative heights are refused along with text that is no number. An
                    // item without the attribute keeps the default of Combo::Item.
                    if (!h || *h <= 0) {
                        return Fail(child, u"bad height");
                    }
                    item.height = *h;
                } else if (key == "selected") {
                    auto b = ParseBool(value);
                    if (!b) {
                        return Fail(child, u"bad selected");
                    }
                    selected = *b;
                } else {
                    return Fail(child, u"unknown attribute '" + Utf16(key) + u"'");
                }
            }
            combo.AddItem(std::move(item));
            if (selected) {
                // The last index is the item just added: for the third item GetCount() is 3 and
                // index 2 is selected. If several items are marked, the last one is selected last.
                combo.SelectItem(combo.GetCount() - 1, false);
            }
        }
        return true;
    }

    // Returns the finished control with its whole subtree, owned by the caller, or null with the
    // error set. On failure the part built so far is freed as the pointers go out of scope.
    std::unique_ptr<Control> Build(const pugi::xml_node& node, int depth) {
        // Bounds the recursion, so a deeply nested layout gives an error instead of using up the
        // stack. The root is depth 0, so 65 levels pass.
        if (depth > 64) {
            Fail(node, u"nested too deeply");
            return nullptr;
        }
        std::unique_ptr<Control> control = CreateControl(Utf16(node.name()));
        if (!control) {
            Fail(node, u"unknown element");
            return nullptr;
        }
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            // Attributes are applied in document order, before the control has children or a
            // parent, so a setter cannot count on either.
            if (!control->SetAttribute(Utf16(a.name()), Utf16(a.value()))) {
                Fail(node, u"bad attribute " + Utf16(a.name()) + u"=\"" + Utf16(a.value()) + u"\"");
                return nullptr;
            }
        }
        // Handled before the general child loop, because a combo's children are Item entries,
        // which CreateControl does not know.
        if (auto* combo = dynamic_cast<Combo*>(control.get())) {
            if (!AddItems(node, *combo)) {
                return nullptr;
            }
            return control;
        }
        auto* box = dynamic_cast<Container*>(control.get());
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            // Being no container is an error only once a child element turns up; a Label without
            // children passes.
            if (box == nullptr) {
                Fail(node, u"only containers hold controls");
                return nullptr;
            }
            auto built = Build(child, depth + 1);
            if (!built) {
                return nullptr;
            }
            box->Add(std::move(built));
        }
        return control;
    }
};

}  // namespace

// Returns false on failure, with the reason in error unless that is null. On success error is left
// untouched.
bool BuildWindow(std::string_view xml, Manager& manager, std::u16string* error) {
    Builder b;
    auto fail = [&](std::u16string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        return fail(u"not well-formed XML at offset " + Utf16(std::to_string(parsed.offset)) + u": " +
                    Utf16(parsed.description()));
    }
    pugi::xml_node window = doc.document_element();
    if (std::string_view(window.name()) != "Window") {
        return fail(u"the layout's root element is not Window");
    }
    Size size;
    Size minInfo;
    Size maxInfo;
    Rect caption;
    ShadowSpec shadow;
    for (pugi::xml_attribute a = window.first_attribute(); a; a = a.next_attribute()) {
        std::string_view key = a.name();
        std::u16string value = Utf16(a.value());
        bool ok = true;
        if (key == "size" || key == "mininfo" || key == "maxinfo") {
            auto s = ParseSize(value);
            // Zero is accepted; only negative or unreadable sizes are refused.
            ok = s && s->cx >= 0 && s->cy >= 0;
            if (ok) {
                (key == "size" ? size : key == "mininfo" ? minInfo : maxInfo) = *s;
            }
        } else if (key == "caption" || key == "shadowcorner") {
            auto r = ParseRect(value);
            ok = r.has_value();
            if (ok) {
                (key == "caption" ? caption : shadow.corner) = *r;
            }
        } else if (key == "shadowimage") {
            shadow.image = value;
        } else if (key == "defaultbutton") {
            // Goes to the manager straight away, as the cancel button does, and not with the
            // values held back until the end.
            manager.SetDefaultButton(value);
        } else if (key == "cancelbutton") {
            manager.SetCancelButton(value);
        } else {
            ok = false;
        }
        if (!ok) {
            return fail(u"Window: bad attribute " + Utf16(key) + u"=\"" + value + u"\"");
        }
    }
    struct FontEntry {
        int id;
        FontDef def;
        bool isDefault;
    };
    std::vector<FontEntry> fonts;
    std::unique_ptr<Control> root;
    for (pugi::xml_node child = window.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (std::string_view(child.name()) == "Font") {
            // Real ids are 0 or more, so -1 still standing after the attributes means that none
            // was given.
            FontEntry f{-1, {}, false};
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                std::string_view key = a.name();
                std::u16string value = Utf16(a.value());
                std::optional<int> n;
                std::optional<bool> flag;
                // Each condition tests the name and the value together, so a known name with a bad
                // value drops through to the final else. A size of 200 parses but fails the limit
                // below 200, matches no later name and is reported as a bad attribute.
                if (key == "id" && (n = ParseInt(value)) && *n >= 0) {
                    f.id = *n;
                } else if (key == "name") {
                    f.def.face = value;
                } else if (key == "size" && (n = ParseInt(value)) && *n > 0 && *n < 200) {
                    f.def.size = *n;
                } else if (key == "bold" && (flag = ParseBool(value))) {
                    f.def.bold = *flag;
                } else if (key == "italic" && (flag = ParseBool(value))) {
                    f.def.italic = *flag;
                } else if (key == "underline" && (flag = ParseBool(value))) {
                    f.def.underline = *flag;
                } else if (key == "default" && (flag = ParseBool(value))) {
                    f.isDefault = *flag;
                } else {
                    return fail(u"Font: bad attribute " + Utf16(key) + u"=\"" + value + u"\"");
                }
            }
            if (f.id < 0) {
                return fail(u"Font: missing id");
            }
            fonts.push_back(f);
            continue;
        }
        // Font elements have been dealt with above, so this is a control. Fonts may stand before
        // or after it, since they are only collected here.
        if (root) {
            return fail(u"Window: more than one root control");
        }
        root = b.Build(child, 0);
        if (!root) {
            return fail(b.error);
        }
    }
    if (!root) {
        return fail(u"Window: no root control");
    }
    // Nothing from here on can fail, so the manager receives these values together.
    manager.SetInitSize(size);
    manager.SetMinInfo(minInfo);
    manager.SetMaxInfo(maxInfo);
    manager.SetCaption(caption);
    manager.Shadow() = shadow;
    // Set in document order and before the tree is handed over.
    for (const auto& f : fonts) {
        manager.Fonts().Set(f.id, f.def, f.isDefault);
    }
    manager.SetRoot(std::move(root));
    // A client size the manager already has is kept; the layout's size only fills in for a missing
    // one.
    if (manager.GetClientSize() == Size{}) {
        manager.SetClientSize(size);
    }
    return true;
}

}  // namespace toolkit
