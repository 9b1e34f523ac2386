# SPDX-License-Identifier: MIT
"""The README's Dask example: a folder of files on a LocalCluster of 4
worker processes, one task per file, each output identical to
`dcr IN OUT`."""
import os

import pytest

from readme_examples import assert_same_as_command, examples, run_example, write_inputs

pytest.importorskip("dask.distributed")


def test_dask_example_matches_the_command(files, tmp_path):
    paths = write_inputs(files, str(tmp_path / "in"))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    printed = run_example(examples()[1], str(tmp_path), tmp_path / "in", out_dir).split()
    assert sorted(printed) == sorted(str(out_dir / os.path.basename(p)) for p in paths)
    for path_in in paths:
        assert_same_as_command(files, path_in, str(out_dir / os.path.basename(path_in)))
