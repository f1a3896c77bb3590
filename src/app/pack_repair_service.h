// The module's pack and repair service: the service of the maintenance
// folder bound to the module's database folder, recording paths and
// per-channel events.
#pragma once

#include <memory>

#include "app/kxdbman_app.h"
#include "maintenance/pack_and_repair_db.h"

namespace kx {

// A service for app, to be held as app->packAndRepair before it starts.
std::unique_ptr<KX_MaintenanceService> MakePackAndRepairService(KXDBManApp* app);

// The service that MakePackAndRepairService made last, while it lives.
KX_PackAndRepairDB* PackAndRepair();

}  // namespace kx
