#include "logtools/loglister/ringtrace/rtnames.h"

namespace qk::ringtrace {

using logtools::kNameTableEnd;

// action: action
const NameEntry kActionNames[] = {
    {"LR_LOCAL_REPIN", 0, 0},
    {"LR_LOCAL_SEND", 1, 0},
    {"LR_LOCAL_IMMEDIATE", 2, 0},
    {"LR_LOCAL_CONVERT_TO_READ", 3, 0},
    {"LR_LOCAL_ENQUEUE", 4, 0},
    {"LR_LOCAL_FLUSH", 5, 0},
    {"LR_SERVE_FORWARD", 6, 0},
    {"LR_SERVE_COPY", 7, 0},
    {"LR_SERVE_OWNER", 8, 0},
    {"LR_SERVE_ENQUEUE", 9, 0},
    {"LR_PUSH_OWNER", 10, 0},
    {"LR_REJECT_OWNER", 11, 0},
    {"LR_DEQUEUE", 12, 0},
    {"LR_INVALID", 13, 0},
    {"LR_FAIL", 14, 0},
    {"LR_RETRY", 15, 0},
    {"LR_BLOCK", 16, 0},
    {"LR_QUIESCE", 17, 0},
    {"LR_LOSEQUORUM", 18, 0},
    {"LR_DROP", 19, 0},
    {"*unknown PLR action*", -1, kNameTableEnd},
};

// access mode: am, curAm, reqAm, curReq, localReq, and the mode of a lock-queue entry
const NameEntry kAccessModeNames[] = {
    {"AM_NONE", 0, 0},
    {"AM_READ", 1, 0},
    {"AM_WRITE", 2, 0},
    {"AM_UPDATE", 3, 0},
    {"AM_CVT_WRITE", 4, 0},
    {"AM_CVT_READ", 5, 0},
    {"AM_DROP", 6, 0},
    {"AM_PUSH", 7, 0},
    {"AM_BLOCK", 8, 0},
    {"AM_UNBLOCK", 9, 0},
    {"AM_FLUSH", 11, 0},
    {"AM_*BOGUS*", -1, kNameTableEnd},
};

// RcsAvail: RcsAvail
const NameEntry kRcsAvailNames[] = {
    {"AVAILABLE", 0, 0},
    {"UNAVAILABLE", 1, 0},
    {"NOT_FOUND", 2, 0},
    {"UNKNOWN", 3, 0},
    {"Invalid_RcsAvailable_Value", -1, kNameTableEnd},
};

// qktype: qktype
const NameEntry kQkTypeNames[] = {
    {"invalid", 2, 0},
    {"volatile", 1, 0},
    {"persistent", 0, 0},
    {"invalid QKaddr type", -1, kNameTableEnd},
};

// cleanTag: cleanTag
const NameEntry kCleanTagNames[] = {
    {"cleanTag", 0xAAAC, 0},
    {"dirtyTag", 0xAAAD, 0},
    {"volatileTag", 0xAAAF, 0},
    {"invalid_GrdVal_type", -1, kNameTableEnd},
};

// cs: cs
const NameEntry kCsNames[] = {
    {"CS_NONE", 0, 0},
    {"CS_COPY", 1, 0},
    {"CS_PRE_INVALIDATE", 2, 0},
    {"CS_INVALIDATING", 3, 0},
    {"CS_PRE_OWNER", 4, 0},
    {"CS_OWNER", 5, 0},
    {"CS_POST_OWNER", 6, 0},
    {"Invalid_CS_Value", -1, kNameTableEnd},
};

// grdVal: grdVal
const NameEntry kGrdValNames[] = {
    {"GrdNot", 0, 0},
    {"GrdYes", 1, 0},
    {"IsGrdRoot", 2, 0},
    {"invalid GrdVal type", -1, kNameTableEnd},
};

// objId: objId
const NameEntry kObjIdNames[] = {
    {"OBJID_UNKNOWN", 1, 0},
    {"OBJID_GENESIS", 2, 0},
    {"OBJID_GRD_ROOT", 3, 0},
    {"OBJID_GRD", 4, 0},
    {"OBJID_GDD_ROOT", 5, 0},
    {"OBJID_GDD", 6, 0},
    {"OBJID_TCL", 7, 0},
    {"OBJID_FAMILY", 8, 0},
    {"OBJID_QKFS", 9, 0},
    {"OBJID_QKFS_ROOT", 10, 0},
    {"*unknown objIdSubsystem*", -1, kNameTableEnd},
};

// cached: cached
const NameEntry kCachedNames[] = {
    {"present", 0, 0},
    {"transition", 1, 0},
    {"standby", 2, 0},
    {"dropped", 3, 0},
    {"invalid DPageCached type", -1, kNameTableEnd},
};

// phase: phase
const NameEntry kPhaseNames[] = {
    {"UP", 1, 0},
    {"DOWN", 2, 0},
    {"UP_AGAIN", 3, 0},
    {"CYCLIC", 4, 0},
    {"Invalid_PHASE_Value", -1, kNameTableEnd},
};

// rn: rn
const NameEntry kRnNames[] = {
    {"NOT_THE_RN", 0, 0},
    {"PRE_RN", 1, 0},
    {"IS_THE_RN", 2, 0},
    {"POST_RN", 3, 0},
    {"Invalid_RN_Value", -1, kNameTableEnd},
};

// famState: the second famState row
const NameEntry kFamStateNames[] = {
    {"FS_Family_Normal", 0, 0},
    {"FS_Family_Recovering_P1", 1, 0},
    {"FS_Family_Recovering_P2", 2, 0},
    {"UNKNOWN", -1, kNameTableEnd},
};

// famMsgOpCode: famMsgOpCode
const NameEntry kFamMsgOpCodeNames[] = {
    {"OP_JOIN_REQUEST", 17, 0},
    {"OP_LEAVE_REQUEST", 18, 0},
    {"OP_SIGNAL_REQUEST", 19, 0},
    {"OP_WAIT_REQUEST", 20, 0},
    {"OP_DELETE_REQUEST", 21, 0},
    {"OP_SIGWAIT_REQUEST", 22, 0},
    {"OP_JOIN_NOTIFY", 33, 0},
    {"OP_LEAVE_NOTIFY", 34, 0},
    {"OP_SIGNAL_NOTIFY", 35, 0},
    {"OP_WAIT_NOTIFY", 36, 0},
    {"OP_DELETE_NOTIFY", 37, 0},
    {"OP_SHUTDOWN_NOTIFY", 38, 0},
    {"Invalid OpCode", -1, kNameTableEnd},
};

// fmgrState: fmgrState
const NameEntry kFmgrStateNames[] = {
    {"FM_NORMAL", 0, 0},
    {"FM_RECOVERING", 1, 0},
    {"FM_PRE_SHUTDOWN", 2, 0},
    {"FM_SHUTDOWN", 3, 0},
    {"UNKNOWN", -1, kNameTableEnd},
};

const RtEnumTable kEnumTables[kEnumTableCount] = {
    {"action", kActionNames},
    {"access mode", kAccessModeNames},
    {"RcsAvail", kRcsAvailNames},
    {"qktype", kQkTypeNames},
    {"cleanTag", kCleanTagNames},
    {"cs", kCsNames},
    {"grdVal", kGrdValNames},
    {"objId", kObjIdNames},
    {"cached", kCachedNames},
    {"phase", kPhaseNames},
    {"rn", kRnNames},
    {"famState", kFamStateNames},
    {"famMsgOpCode", kFamMsgOpCodeNames},
    {"fmgrState", kFmgrStateNames},
};

}  // namespace qk::ringtrace
