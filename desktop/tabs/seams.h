#pragma once

namespace orvex_tabs::seams {}
