#pragma once
// Builds a window from an XML layout:
//
//   <Window size="540,462" mininfo="540,462" maxinfo="540,502" caption="0,0,0,100"
//           shadowimage="shadow.png" shadowcorner="2,4,2,3">
//     <Font id="0" name="宋体" size="12" bold="false" default="true"/>
//     <VerticalLayout ...> ... controls ... </VerticalLayout>
//   </Window>
//
// Control elements: Control, Label, Button, Option, Edit, Combo (with <Item text= height=
// selected= userdata=/> children), Progress, Container, VerticalLayout, HorizontalLayout,
// TabLayout. Their attributes are the controls' attribute texts, applied in order.

#include <memory>
#include <string>
#include <string_view>

#include "toolkit/Control.h"

namespace toolkit {

class Manager;

// A new control of a layout element's kind; null for an unknown kind.
std::unique_ptr<Control> CreateControl(std::u16string_view kind);

// Fills the manager's window attributes, fonts and tree. False with a message
// naming the element and attribute for a layout that is not well formed or
// uses an unknown element, attribute or value; the manager is then unchanged.
bool BuildWindow(std::string_view xml, Manager& manager, std::u16string* error);

}  // namespace toolkit
