/*
 * Converts the headless backend's own box records to ShownBox, so no watcher has to be started.
 */
#include "ShownBoxes.h"

#include "platform/Headless.h"

void StartAnsweringMessageBoxes() {}

std::vector<ShownBox> TakeShownBoxes() {
  std::vector<ShownBox> boxes;
  for (auto& record : Headless::TakeMessageBoxes()) {
    boxes.push_back({std::move(record.text), std::move(record.caption), record.icon});
  }
  return boxes;
}
