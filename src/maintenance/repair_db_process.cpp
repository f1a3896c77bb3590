#include "maintenance/repair_db_process.h"

KX_RepairDBProcess::KX_RepairDBProcess() = default;
KX_RepairDBProcess::~KX_RepairDBProcess() { Free(); }
int KX_RepairDBProcess::Init() { return 0; }
void KX_RepairDBProcess::Free() {}
int KX_RepairDBProcess::Run(KX_PandRWorkContext*) { return kFailed; }
int KX_RepairDBProcess::CopyTail(const std::vector<std::string>*) { return 0; }
int KX_RepairDBProcess::Rebuild(KX_PandRWorkContext*, std::vector<FoundFile>*) { return 0; }
int KX_RepairDBProcess::AppendRecords(const uint8_t*, int32_t, const std::vector<std::string>*) { return 0; }
int KX_RepairDBProcess::Scan(const KX_PandRRequest*, const char*, int, kxp::Handle) { return 0; }
uint8_t* KX_RepairDBProcess::Records() const { return nullptr; }
