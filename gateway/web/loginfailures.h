// The failed-login counts are shared by both programs' web sites.
#pragma once

#include "common/loginfailures.h"
