#define QX_SOURCE_FILE "qxmutex"

#include "qxmutex.h"

#include "qxassert.h"

CQxMutex::CQxMutex() { qxplat::CsInit(&m_section); }

CQxMutex::~CQxMutex() { qxplat::CsDelete(&m_section); }

void CQxMutex::Lock() { qxplat::CsEnter(&m_section); }

void CQxMutex::Unlock() { qxplat::CsLeave(&m_section); }
