// The program with a small probe page in place of the front end, for end-to-end tests of the
// page bridge and the content security policy.
#include "app/app.hpp"
#include "app/assets.hpp"

namespace norvane::e2e {
const app::AssetTableData& probe_assets();
}

int main(int argc, char** argv) { return norvane::app::run(argc, argv, norvane::e2e::probe_assets()); }
