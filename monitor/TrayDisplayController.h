#pragma once
// The status-menu controller an interface file may hold. The monitor neither creates nor
// calls it; it keeps its outlets (not owned) and does nothing, and creates no status item.

class TrayDisplayController {
 public:
  // The interface objects the outlets refer to; this system defines none of them.
  struct Menu;
  struct MenuItem;
  struct StatusItem;
  struct Image;

  void awakeFromNib() {}
  void updateStatusWithError(bool /*error*/) {}

  Menu* trayMenu = nullptr;
  MenuItem* trayMenuLaunch = nullptr;
  StatusItem* trayMenuIcon = nullptr;
  Image* trayMenuImageServerOn = nullptr;
  Image* trayMenuImageServerOff = nullptr;
  Image* trayMenuImageInitializing = nullptr;
};
