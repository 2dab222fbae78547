/*
 * Gives each test its own directory under /tmp, filled by make_data_dir, and sets the layer's
 * global switches to known values before it runs. A derived SetUp must call this one first,
 * because the file helpers build their paths from dir_. A file that cannot be opened reads as
 * empty.
 */
#include "tests/layer/layer_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/schema/schema.h"

void LayerDir::SetUp()
{
    char tmpl[] = "/tmp/qrv_layer_XXXXXX";
    char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = std::string(made) + "/";
    ASSERT_EQ(make_data_dir(dir_.c_str()), 0) << qrv_schema_error();
    rec_status = 0;
    writes_enabled = 1;
    network_mode = 0;
    ticket_seed = 0;
    rec_set_alloc(nullptr);
    note_set_key(nullptr);
}

void LayerDir::TearDown()
{
    rec_set_alloc(nullptr);
    writes_enabled = 1;
    network_mode = 0;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
}

recfile LayerDir::file(const char* name, const char* mode)
{
    recfile rf;
    rf.name = name;
    rf.mode = mode;
    rf.dir = dir_.c_str();
    // Every recfile made here points at the same buf_, so two used together overwrite each other
    // unless the caller sets another buffer.
    rf.buffer = buf_;
    return rf;
}

void LayerDir::write_file(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(dir_ + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> LayerDir::read_file(const std::string& name)
{
    std::ifstream in(dir_ + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool LayerDir::exists(const std::string& name)
{
    return std::filesystem::exists(dir_ + name);
}
