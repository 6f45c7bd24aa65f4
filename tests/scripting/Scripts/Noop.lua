-- SPDX-License-Identifier: GPL-3.0-or-later
-- The smallest library: one handler that does nothing (the runner's own cost).
return { noop = function() end }
