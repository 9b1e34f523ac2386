# SPDX-License-Identifier: MIT
"""The Python page's Dask example: a folder of files on a LocalCluster of 4
worker processes, one task per file, PCM outputs identical to
`dcr --wide IN OUT`, float ones by the float rule, other kinds skipped."""
import os

import pytest

from page_examples import assert_cleaned, examples, run_example, write_8_bit, write_inputs

pytest.importorskip("dask.distributed")


def test_dask_example_cleans_every_file_it_takes(files, tmp_path):
    paths = write_inputs(files, str(tmp_path / "in"))
    skipped = write_8_bit(str(tmp_path / "in"))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    printed, err = run_example(examples()[1], str(tmp_path), tmp_path / "in", out_dir)
    assert sorted(printed.split()) == sorted(str(out_dir / os.path.basename(p)) for p in paths)
    assert f"{skipped}: skipped, PCM_U8 samples" in err
    assert not (out_dir / os.path.basename(skipped)).exists()
    for path_in in paths:
        assert_cleaned(files, path_in, str(out_dir / os.path.basename(path_in)))
