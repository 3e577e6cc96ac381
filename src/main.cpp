// Norvane: tray-resident client that rings on incoming calls.
#include "app/app.hpp"
#include "app/assets.hpp"

int main(int argc, char** argv) { return norvane::app::run(argc, argv, norvane::app::ui_assets()); }
