// The Python type DirTree.
#include "core/python/py_frame.h"
#include "fileio/cls_dir_tree.h"

namespace varnok::py {

PyTypeObject* pyTypeDirTree() {
  using C = ClsDirTree;
  static Type<C> type = Type<C>("DirTree", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_BaseDir, &C::put_BaseDir>("BaseDir")
                            .property<&C::get_DoneIterating>("DoneIterating")
                            .property<&C::get_FileSize32>("FileSize32")
                            .property<&C::get_FileSize64>("FileSize64")
                            .property<&C::get_FullPath>("FullPath")
                            .property<&C::get_FullUncPath>("FullUncPath")
                            .property<&C::get_IsDirectory>("IsDirectory")
                            .property<&C::get_Recurse, &C::put_Recurse>("Recurse")
                            .property<&C::get_RelativePath>("RelativePath")
                            .method<&C::AdvancePosition>("AdvancePosition")
                            .method<&C::BeginIterate>("BeginIterate");
  return type.object();
}

}  // namespace varnok::py
