#include "maintenance/pack_db_process.h"

KX_PackDBProcess::KX_PackDBProcess() = default;
KX_PackDBProcess::~KX_PackDBProcess() { Free(); }
int KX_PackDBProcess::Init() { return 0; }
void KX_PackDBProcess::Free() {}
int KX_PackDBProcess::Run(KX_PandRWorkContext*) { return kStopped; }
int KX_PackDBProcess::WriteItem(int32_t, const std::vector<std::string>*) { return 0; }
int KX_PackDBProcess::Pack(KX_PandRWorkContext*) { return kFailed; }
uint8_t* KX_PackDBProcess::OutputRecords() const { return nullptr; }
uint8_t* KX_PackDBProcess::InputRecords() const { return nullptr; }
void KX_PackDBProcess::CleanUpAll() {}
