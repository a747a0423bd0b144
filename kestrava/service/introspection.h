// The introspection data of the automation object.
#pragma once

#include <QString>

namespace kestrava {

QString automationIntrospection();

} // namespace kestrava
