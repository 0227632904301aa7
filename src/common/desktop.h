#pragma once

namespace Module1 {} // namespace Module1
