// The window's "Values" choice: the check box beside "Connected", and the value the details line
// shows for the node selected in the Tags tree.
#pragma once

#include <QCheckBox>
#include <QString>
#include <QWidget>
#include <string>

#include "fetch/TmnForm.h"

namespace varnex::app {

// The "Values" box, over the maker's link and beside "Connected": off unless the settings say.
QCheckBox* AddValuesCheck(QWidget* topPanel);

// "Value: ..." for the node at this full tag path when the last collection read its value;
// empty otherwise.
QString ValueDetail(const fetch::TmnForm& logic, const std::string& path);

}  // namespace varnex::app
