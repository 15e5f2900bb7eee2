#pragma once
// The MFC stand-in on Qt 6 Widgets: everything engine code uses of it.

#include "platform/mfc/Afx.h"
#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Doc.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/Gdi.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Wnd.h"
