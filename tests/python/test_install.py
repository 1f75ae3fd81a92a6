"""The installed package finds its own library: `import targa` with PYTHONPATH alone, no LD_LIBRARY_PATH."""

import os
import subprocess
import sys

import targa


def test_import_needs_only_pythonpath(tmp_path):
    package_folder = os.path.dirname(os.path.dirname(os.path.abspath(targa.__file__)))
    # A fresh interpreter with nothing in its environment but the package's folder, run from elsewhere.
    done = subprocess.run([sys.executable, "-c", "import targa, targa._library as c; print(c.path)"],
                          env={"PYTHONPATH": package_folder}, cwd=tmp_path, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    from targa._library_path import LIBRARY_PATH
    # The library recorded at install, under the same prefix as the package, is the one loaded.
    assert done.stdout.strip() == LIBRARY_PATH
    prefix = package_folder
    for _ in range(3):  # lib/python3/dist-packages
        prefix = os.path.dirname(prefix)
    assert os.path.isabs(LIBRARY_PATH) and LIBRARY_PATH.startswith(prefix + os.sep)
    assert os.path.basename(LIBRARY_PATH) == "libtarga_image.so.4"
