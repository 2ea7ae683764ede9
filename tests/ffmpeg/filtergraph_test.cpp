// Filter graphs from the page: which run and which are refused, and how the
// graph is read (quotes and escapes cannot hide a filter's name).
#include "converters/ffmpeg/filtergraph.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Each graph here must come back as nullopt, meaning nothing was refused. The list covers drawtext
// with only text and font, metadata and curves without their file options, a leading sws_flags
// section, quoted and escaped values, and spaces around a name and its value.
TEST(FilterGraph, SafeGraphsPass) {
  for (const char* graph : {
           "scale=640:-2", "crop=100:80:10:10,transpose=1,hflip,vflip", "volume=-3.00dB,afade=t=in:st=0:d=1.500",
           "loudnorm", "aformat=channel_layouts=stereo|mono", "[0:v]split[a][b];[a][b]overlay=10:10",
           "drawtext=text='Hello\\, world':fontsize=24:x=10:y=10", "drawtext=font=Sans:text=x",
           "metadata=mode=print:key=lavfi.signalstats.YAVG", "metadata=print", "curves=vintage",
           "curves=preset=lighter:master='0/0 0.5/0.6 1/1'", "scale=min(720\\,iw):-1:flags=lanczos",
           "sws_flags=bicubic;scale=320:240", "paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
           "  fps = 15 ", "eq=brightness=0.1:enable='between(t,1,2)'",
       }) {
    // Streaming the graph into the failure message makes a failing case name itself.
    EXPECT_EQ(refused_filter_graph(graph), std::nullopt) << graph;
  }
}

TEST(FilterGraph, GraphsThatLoadCodeOrOpenFilesAreRefusedByName) {
  // A refusal starts with one of two prefixes. The first is followed by the refused filter's name.
  // The second is followed by the filter's name, a space and the refused option's name.
  const std::string filter = "ffmpeg filter not allowed: ";
  const std::string option = "ffmpeg filter option not allowed: ";
  struct Case {
    const char* graph;
    std::string refusal;
  } cases[] = {
      {"ladspa=file=/tmp/evil.so:plugin=x", filter + "ladspa"},
      {"volume=2,lv2=p=http://x", filter + "lv2"},
      {"frei0r=filter_name=/tmp/evil.so", filter + "frei0r"},
      {"movie=/etc/passwd[m];[in][m]overlay", filter + "movie"},
      {"amovie=/home/u/a.wav", filter + "amovie"},
      {"zmq", filter + "zmq"},
      {"azmq=b=tcp\\://*\\:5555", filter + "azmq"},
      {"sendcmd=c='0 drawtext reinit textfile=/etc/passwd',drawtext=text=x", filter + "sendcmd"},
      {"subtitles=/home/u/.ssh/id_rsa", filter + "subtitles"},
      {"vidstabdetect=result=/tmp/x.trf", filter + "vidstabdetect"},
      {"vidstabtransform", filter + "vidstabtransform"},
      {"scale=2:2,nnedi", filter + "nnedi"},
      {"dnn_processing=model=/tmp/m.pb", filter + "dnn_processing"},
      // Quoting and escaping hide nothing; instance names are dropped.
      {"'ladspa'=f=x", filter + "ladspa"},
      {"lad\\spa=f=x", filter + "ladspa"},
      {"[in]movie@one=/etc/passwd[out]", filter + "movie"},
      {"drawtext=textfile=/home/u/.ssh/x", option + "drawtext textfile"},
      {"drawtext=text=a:fontfile=/tmp/f.ttf", option + "drawtext fontfile"},
      {"drawtext=t\\extfile=/etc/passwd", option + "drawtext textfile"},
      {"drawtext='textfile=/etc/passwd'", option + "drawtext textfile"},
      {"drawtext=/usr/share/fonts/x.ttf", option + "drawtext without a name (name each option of this filter)"},
      {"metadata=mode=print:file=/tmp/out.txt", option + "metadata file"},
      {"metadata=print:k:v:equal:e:/tmp/out.txt", option + "metadata without a name (name each option of this filter)"},
      {"curves=psfile=/tmp/c.acv", option + "curves psfile"},
      {"curves=plot=/tmp/plot.gp", option + "curves plot"},
      {"ssim=f=/tmp/stats.log", option + "ssim f"},
      {"lut3d=file=/tmp/x.cube", option + "lut3d file"},
      {"scale=w=2:/h=/tmp/h.txt", option + "scale /h"},
  };
  // Only the start of each refusal is compared, so the message may carry more after the name. For
  // drawtext and metadata, a value given without an option name is itself refused.
  for (const auto& c : cases) {
    auto r = refused_filter_graph(c.graph);
    ASSERT_TRUE(r) << c.graph;
    EXPECT_EQ(r->substr(0, c.refusal.size()), c.refusal) << c.graph;
  }
  // Graphs that cannot be read are refused with the whole input appended, and compared exactly.
  // These are a trailing or leading comma, an unclosed label, an instance name with no filter, and
  // two sections joined by a space instead of a semicolon.
  for (const char* broken : {"scale=1:1,", "[in", ",hflip", "@x=1", "sws_flags=x scale=1:1"}) {
    auto r = refused_filter_graph(broken);
    ASSERT_TRUE(r) << broken;
    EXPECT_EQ(*r, std::string("ffmpeg filter graph not understood: ") + broken);
  }
}

TEST(FilterGraph, ReadsOptionsAsFfmpegDoes) {
  // The graph mixes a label, an instance name, spaces around = and :, a quoted value with a
  // trailing space, and escaped characters inside a quoted value.
  auto f = parse_filter_graph("[a]scale@s = w=2 : '3 ' ,drawtext=text='x\\:y\\\\z':x=1[b]");
  // On failure, error() holds the reason.
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].name, "scale");
  ASSERT_EQ((*f)[0].options.size(), 2u);
  // A named option keeps its name in first. An option without a name has nullopt there, as the
  // next option shows.
  EXPECT_EQ((*f)[0].options[0].first, std::optional<std::string>("w"));
  EXPECT_EQ((*f)[0].options[0].second, "2");
  EXPECT_EQ((*f)[0].options[1].first, std::nullopt);
  EXPECT_EQ((*f)[0].options[1].second, "3");  // the graph round took the quotes
  EXPECT_EQ((*f)[1].name, "drawtext");
  // In the graph the value reads 'x\:y\\z'. Once read, it becomes x:y\z.
  EXPECT_EQ((*f)[1].options[0].second, "x:y\\z");
}

}  // namespace
}  // namespace pw
