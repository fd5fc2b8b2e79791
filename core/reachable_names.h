// Which listed names a path can reach.
#pragma once

// False for a listed name that holds a path separator ('\' or '/'): a file system
// that allows them in names lists them, but a path with such a name names another
// entry, or none. The tree walk (walk_tree, core/files.h) and the folder crawl pass
// such entries over alike, as they pass over paths of more than 259 units.
bool name_is_reachable(const wchar_t* name);
