"""The package from this tree.  scripts/test.sh names the library it built in
VARDEX_LIBRARY; without it the package must be installed."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

if "VARDEX_LIBRARY" in os.environ:
    sys.path.insert(0, os.path.join(ROOT, "python"))
    # and for the programs the tests start
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.join(ROOT, "python"),
                                                             os.environ.get("PYTHONPATH")]))
