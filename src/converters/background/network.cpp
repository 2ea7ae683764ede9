/*
 * Compiles an ONNX graph of convolutions, ReLU, sigmoid, additions, channel concatenations, max
 * pooling and linear resizes into a fixed list of oneDNN primitives for a square input `side`
 * pixels wide, then runs that list. Builder walks the nodes once in their stored order, maps
 * tensor names to Values and appends Steps, inserting reorders where two layouts differ. place()
 * then gives each intermediate Value a shared buffer that is reused once its last reader has run,
 * plus one scratchpad sized for the largest step. run() binds the caller's planes as the input,
 * executes every step on one stream and returns a view of the output, which lives in the network's
 * own memory and is overwritten by the next run.
 */
#include "converters/background/network.h"

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace pw::background_detail {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
// Every map, weight and bias is fp32.
constexpr auto kF32 = memory::data_type::f32;
// Marks "no value", "no buffer" or "no reader" in the index fields below.
constexpr int kNone = -1;

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<void, AlignedFree>;

// Rounds the size up to a multiple of 64 and to at least 64, as aligned_alloc requires a size that
// is a multiple of the alignment: 100 bytes becomes 128, 0 becomes 64.
Buffer aligned_buffer(size_t bytes) {
  constexpr size_t kAlign = 64;
  return Buffer(std::aligned_alloc(kAlign, std::max(kAlign, (bytes + kAlign - 1) / kAlign * kAlign)));
}

// A map between the steps: its shape and layout; its bytes live in one of
// the shared buffers, given once every step is planned.
struct Value {
  Dims dims;
  memory::desc desc;
  // A step index; while steps are appended it is overwritten, so it ends as the last reader's
  // index.
  int last_use = kNone;  // the last step that reads it
  // Index into Impl::buffers; stays kNone for kept values, which get their own memory.
  int buffer = kNone;
  bool kept = false;     // the graph's input or output
  // Bound by place() to the value's buffer, so it is empty until the graph is fully built.
  memory mem;
};

struct Step {
  dnnl::primitive primitive;
  // Maps a oneDNN argument to an index into Impl::values; place() turns these into `args`.
  std::vector<std::pair<int, int>> values;  // oneDNN argument, value
  std::vector<std::pair<int, memory>> fixed;  // weights, biases
  memory::desc scratchpad;
  // Set for matrix-product convolutions, which must run on one thread, just as they were made.
  bool one_thread = false;
  std::unordered_map<int, memory> args;
};

}  // namespace

// Everything run() needs; values and steps are addressed by index, so the vectors are only
// appended to while building.
struct SegmentationNetwork::Impl {
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};
  int side = 0;
  std::vector<Value> values;
  std::vector<Step> steps;
  std::vector<Buffer> buffers;
  Buffer scratchpad;
  // Indices of the graph's input and its nchw output value.
  int input = kNone, output = kNone;
};

namespace {

using Impl = SegmentationNetwork::Impl;

struct Builder {
  const OnnxGraph& graph;
  Impl& net;
  // Updated as nodes are built, so a name always resolves to its newest map, for a fused Conv the
  // post-ReLU one.
  std::unordered_map<std::string, int> named;  // tensor name -> value
  // Counted once per occurrence in a node's inputs, before any node is built.
  std::unordered_map<std::string, int> readers;  // tensor name -> how many nodes read it
  std::string error;

  dnnl::primitive_attr attr() const {
    dnnl::primitive_attr a;
    // User mode makes every primitive take its scratchpad from the shared buffer passed in args
    // instead of allocating its own.
    a.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return a;
  }

  int add_value(const Dims& dims, const memory::desc& desc) {
    Value v;
    v.dims = dims;
    v.desc = desc;
    net.values.push_back(std::move(v));
    return static_cast<int>(net.values.size()) - 1;
  }

  // An unknown name means a node reads a tensor no earlier node made; the graph must list nodes in
  // an order where producers come first.
  int value(const std::string& name) {
    auto it = named.find(name);
    if (it == named.end()) {
      error = "the map " + name + " is read before it is made";
      return kNone;
    }
    return it->second;
  }

  void add_step(dnnl::primitive p, const memory::desc& scratchpad, std::vector<std::pair<int, int>> values,
                std::vector<std::pair<int, memory>> fixed = {}) {
    const int at = static_cast<int>(net.steps.size());
    // Everything but the output counts as a read; oneDNN's header defines DNNL_ARG_TO as the same
    // number as DNNL_ARG_DST, so a reorder's output is skipped too.
    for (auto [arg, v] : values)
      if (arg != DNNL_ARG_DST) net.values[v].last_use = at;
    net.steps.push_back({std::move(p), std::move(values), std::move(fixed), scratchpad, false, {}});
  }

  // `v` in the layout `want`, through a reorder step when it is in another.
  int as(int v, const memory::desc& want) {
    // Equal descriptors need no step and return the same value.
    if (net.values[v].desc == want) return v;
    const int out = add_value(net.values[v].dims, want);
    auto pd = dnnl::reorder::primitive_desc(net.engine, net.values[v].desc, net.engine, want, attr());
    add_step(dnnl::reorder(pd), pd.scratchpad_desc(), {{DNNL_ARG_FROM, v}, {DNNL_ARG_TO, out}});
    return out;
  }

  std::vector<std::int64_t> ints(const OnnxNode& n, const char* name, std::vector<std::int64_t> otherwise) {
    const OnnxAttribute* a = n.attribute(name);
    return a ? a->ints : otherwise;
  }

  // The node's single reader, when that is a Relu: it is fused into the node.
  const OnnxNode* fused_relu(size_t at) {
    const std::string& out = graph.nodes[at].outputs[0];
    if (readers[out] != 1) return nullptr;
    for (size_t i = at + 1; i < graph.nodes.size(); ++i) {
      const OnnxNode& n = graph.nodes[i];
      if (std::find(n.inputs.begin(), n.inputs.end(), out) == n.inputs.end()) continue;
      return n.op == "Relu" ? &n : nullptr;
    }
    return nullptr;
  }

  bool conv(const OnnxNode& n, const OnnxNode* relu) {
    const int x = value(n.inputs[0]);
    if (x == kNone) return false;
    const OnnxTensor* w = graph.initializer(n.inputs.size() > 1 ? n.inputs[1] : "");
    const OnnxTensor* b = n.inputs.size() > 2 && !n.inputs[2].empty() ? graph.initializer(n.inputs[2]) : nullptr;
    const Dims& in = net.values[x].dims;
    // Accepts only 4-D weights whose input channels match the map's, a bias of one value per
    // output channel when a bias is named, and group 1.
    if (!w || w->dims.size() != 4 || w->dims[1] != in[1] || (n.inputs.size() > 2 && !n.inputs[2].empty() && !b) ||
        (b && b->floats.size() != static_cast<size_t>(w->dims[0])) || (n.attribute("group") && n.attribute("group")->i != 1)) {
      error = n.name + ": a convolution of another kind than this network's";
      return false;
    }
    const auto strides = ints(n, "strides", {1, 1}), dilations = ints(n, "dilations", {1, 1});
    const auto pads = ints(n, "pads", {0, 0, 0, 0});
    if (strides.size() != 2 || dilations.size() != 2 || pads.size() != 4) {
      error = n.name + ": a convolution of another kind than this network's";
      return false;
    }
    const Dims weights_dims(w->dims.begin(), w->dims.end());
    // Batch is fixed at 1; channels come from the weights' first dimension.
    Dims out = {1, weights_dims[0], 0, 0};
    for (int i = 0; i < 2; ++i) {
      const auto extent = (weights_dims[2 + i] - 1) * dilations[i] + 1;
      // Worked example: 704 wide, kernel 3, dilation 2, pads 2 and 2, stride 1 gives extent 5 and
      // (704+4-5)/1+1 = 704; kernel 3, pads 1 and 1, stride 2 gives (704+2-3)/2+1 = 352.
      out[2 + i] = (in[2 + i] + pads[i] + pads[2 + i] - extent) / strides[i] + 1;
    }
    dnnl::post_ops ops;
    if (relu) ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
    auto a = attr();
    a.set_post_ops(ops);
    const memory::desc bias_desc({weights_dims[0]}, kF32, Tag::a);
    // Tag::any lets oneDNN pick the layouts it runs fastest; its dilation counts from 0, hence the
    // ONNX value minus 1.
    dnnl::convolution_forward::desc d(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
        memory::desc(in, kF32, Tag::any), memory::desc(weights_dims, kF32, Tag::any), bias_desc,
        memory::desc(out, kF32, Tag::any), {strides[0], strides[1]}, {dilations[0] - 1, dilations[1] - 1},
        {pads[0], pads[1]}, {pads[2], pads[3]});
    dnnl::convolution_forward::primitive_desc pd(d, a, net.engine);
    // The convolutions oneDNN runs as a matrix product (the dilated ones
    // where its kernels are AVX2's) split their sums among the threads they
    // are made for, so their last bits would follow the number of cores: made
    // and run on one thread, a picture's cut-out is the same on any machine
    // of the same kernels.
    const bool one_thread = std::string_view(pd.impl_info_str()).find("gemm") != std::string_view::npos;
    // The count is saved so it can be restored after the one-thread primitive is created.
    const int threads = omp_get_max_threads();
    if (one_thread) {
      omp_set_num_threads(1);
      // The descriptor is queried again under one thread so the kernel chosen matches how run()
      // will execute it.
      pd = dnnl::convolution_forward::primitive_desc(d, a, net.engine);
    }
    dnnl::convolution_forward primitive(pd);
    omp_set_num_threads(threads);

    // The weights in the layout the convolution chose, once.
    memory given({weights_dims, kF32, Tag::oihw}, net.engine, const_cast<float*>(w->floats.data()));
    memory weights(pd.weights_desc(), net.engine);
    dnnl::reorder(given, weights).execute(net.stream, given, weights);
    memory bias(bias_desc, net.engine);
    // A convolution without a bias gets a zero bias, so every convolution step takes the same
    // arguments.
    if (b) std::memcpy(bias.get_data_handle(), b->floats.data(), b->floats.size() * sizeof(float));
    else std::memset(bias.get_data_handle(), 0, bias_desc.get_size());
    // The reorder must finish before `given`'s borrowed floats go out of reach.
    net.stream.wait();

    // The source may sit in a layout the previous step chose that differs from the one this
    // convolution wants.
    const int src = as(x, pd.src_desc());
    const int dst = add_value(out, pd.dst_desc());
    add_step(primitive, pd.scratchpad_desc(), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}},
             {{DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_BIAS, bias}});
    net.steps.back().one_thread = one_thread;
    // With a fused Relu, readers of the Relu's output are pointed at this convolution's output.
    named[(relu ? *relu : n).outputs[0]] = dst;
    return true;
  }

  bool eltwise(const OnnxNode& n, dnnl::algorithm kind) {
    const int x = value(n.inputs[0]);
    if (x == kNone) return false;
    // The output keeps the source's layout and shape; alpha and beta are unused by relu at 0 and
    // by logistic.
    dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, kind, net.values[x].desc, 0.0f, 0.0f);
    dnnl::eltwise_forward::primitive_desc pd(d, attr(), net.engine);
    const int dst = add_value(net.values[x].dims, pd.dst_desc());
    add_step(dnnl::eltwise_forward(pd), pd.scratchpad_desc(), {{DNNL_ARG_SRC, x}, {DNNL_ARG_DST, dst}});
    named[n.outputs[0]] = dst;
    return true;
  }

  bool add(const OnnxNode& n) {
    // Exactly two inputs are required; a missing second one fails through kNone.
    const int x = value(n.inputs[0]), y = n.inputs.size() == 2 ? value(n.inputs[1]) : kNone;
    if (x == kNone || y == kNone) return false;
    // Equal shapes only: no broadcasting is built.
    if (net.values[x].dims != net.values[y].dims) {
      error = n.name + ": an addition of maps of two shapes";
      return false;
    }
    const Dims& dims = net.values[x].dims;
    dnnl::binary::desc d(dnnl::algorithm::binary_add, net.values[x].desc, net.values[y].desc,
                         memory::desc(dims, kF32, Tag::any));
    dnnl::binary::primitive_desc pd(d, attr(), net.engine);
    const int dst = add_value(dims, pd.dst_desc());
    add_step(dnnl::binary(pd), pd.scratchpad_desc(), {{DNNL_ARG_SRC_0, x}, {DNNL_ARG_SRC_1, y}, {DNNL_ARG_DST, dst}});
    named[n.outputs[0]] = dst;
    return true;
  }

  // Channel concatenation of maps with equal batch, height and width; the channels add up, so 64
  // and 64 give 128.
  bool concat(const OnnxNode& n) {
    const OnnxAttribute* axis = n.attribute("axis");
    if (!axis || axis->i != 1 || n.inputs.empty()) {
      error = n.name + ": a concatenation along another axis than the channels";
      return false;
    }
    std::vector<int> xs;
    std::vector<memory::desc> descs;
    Dims out;
    for (const auto& name : n.inputs) {
      const int x = value(name);
      if (x == kNone) return false;
      const Dims& d = net.values[x].dims;
      if (out.empty()) out = d;
      else if (d[0] != out[0] || d[2] != out[2] || d[3] != out[3]) {
        error = n.name + ": a concatenation of maps of two sizes";
        return false;
      } else out[1] += d[1];
      xs.push_back(x);
      descs.push_back(net.values[x].desc);
    }
    // oneDNN picks the destination layout from the sources' layouts.
    dnnl::concat::primitive_desc pd(1, descs, net.engine, attr());
    const int dst = add_value(out, pd.dst_desc());
    std::vector<std::pair<int, int>> args;
    for (size_t i = 0; i < xs.size(); ++i) args.emplace_back(DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i), xs[i]);
    args.emplace_back(DNNL_ARG_DST, dst);
    add_step(dnnl::concat(pd), pd.scratchpad_desc(), std::move(args));
    named[n.outputs[0]] = dst;
    return true;
  }

  bool max_pool(const OnnxNode& n) {
    const int x = value(n.inputs[0]);
    if (x == kNone) return false;
    const auto kernel = ints(n, "kernel_shape", {}), strides = ints(n, "strides", {1, 1});
    const auto pads = ints(n, "pads", {0, 0, 0, 0}), dilations = ints(n, "dilations", {1, 1});
    const OnnxAttribute* ceil_mode = n.attribute("ceil_mode");
    const bool ceil = ceil_mode && ceil_mode->i != 0;
    // Only 2-D kernels without dilation are accepted.
    if (kernel.size() != 2 || strides.size() != 2 || pads.size() != 4 || dilations != std::vector<std::int64_t>{1, 1}) {
      error = n.name + ": a pooling of another kind than this network's";
      return false;
    }
    const Dims& in = net.values[x].dims;
    Dims out = {in[0], in[1], 0, 0};
    memory::dims right(2);
    for (int i = 0; i < 2; ++i) {
      const auto room = in[2 + i] + pads[i] + pads[2 + i] - kernel[i];
      // Worked example: 11 wide, kernel 2, stride 2, no padding: room 9 gives 5 windows, or with
      // ceil_mode (9+1)/2+1 = 6.
      auto count = (ceil ? (room + strides[i] - 1) / strides[i] : room / strides[i]) + 1;
      // A last window that would start in the padding on the right is left out.
      if (ceil && (count - 1) * strides[i] >= in[2 + i] + pads[i]) --count;
      out[2 + i] = count;
      // Padding up to the last window; max pooling never takes a padded cell.
      right[i] = std::max<std::int64_t>(pads[2 + i], (count - 1) * strides[i] + kernel[i] - in[2 + i] - pads[i]);
    }
    dnnl::pooling_forward::desc d(dnnl::prop_kind::forward_inference, dnnl::algorithm::pooling_max,
                                  net.values[x].desc, memory::desc(out, kF32, Tag::any), {strides[0], strides[1]},
                                  {kernel[0], kernel[1]}, {pads[0], pads[1]}, right);
    dnnl::pooling_forward::primitive_desc pd(d, attr(), net.engine);
    const int dst = add_value(out, pd.dst_desc());
    add_step(dnnl::pooling_forward(pd), pd.scratchpad_desc(), {{DNNL_ARG_SRC, x}, {DNNL_ARG_DST, dst}});
    named[n.outputs[0]] = dst;
    return true;
  }

  bool resize(const OnnxNode& n) {
    const int x = value(n.inputs[0]);
    if (x == kNone) return false;
    const OnnxAttribute* mode = n.attribute("mode");
    const OnnxAttribute* coordinates = n.attribute("coordinate_transformation_mode");
    // ONNX Resize takes its scales as the third input, which must be a constant initializer here.
    const OnnxTensor* scales = n.inputs.size() > 2 ? graph.initializer(n.inputs[2]) : nullptr;
    // oneDNN's linear resampling maps pixel centres onto pixel centres
    // (ONNX's half_pixel); the input's batch and channels stay.
    if (!mode || mode->s != "linear" || !coordinates || coordinates->s != "half_pixel" || !scales ||
        scales->floats.size() != 4 || scales->floats[0] != 1 || scales->floats[1] != 1) {
      error = n.name + ": a resize of another kind than this network's";
      return false;
    }
    const Dims& in = net.values[x].dims;
    Dims out = in;
    for (int i = 0; i < 2; ++i)
      out[2 + i] = static_cast<memory::dim>(std::floor(static_cast<double>(in[2 + i]) * scales->floats[2 + i]));
    dnnl::resampling_forward::desc d(dnnl::prop_kind::forward_inference, dnnl::algorithm::resampling_linear,
                                     net.values[x].desc, memory::desc(out, kF32, Tag::any));
    dnnl::resampling_forward::primitive_desc pd(d, attr(), net.engine);
    const int dst = add_value(out, pd.dst_desc());
    add_step(dnnl::resampling_forward(pd), pd.scratchpad_desc(), {{DNNL_ARG_SRC, x}, {DNNL_ARG_DST, dst}});
    named[n.outputs[0]] = dst;
    return true;
  }

  bool build() {
    // Exactly one input and one output are supported.
    if (graph.inputs.size() != 1 || graph.outputs.size() != 1) {
      error = "a network of one input and one output was expected";
      return false;
    }
    for (const auto& n : graph.nodes)
      for (const auto& in : n.inputs) ++readers[in];
    // The input is fixed at batch 1, three planar channels, side by side.
    const Dims input_dims = {1, 3, net.side, net.side};
    net.input = add_value(input_dims, memory::desc(input_dims, kF32, Tag::nchw));
    // Kept values skip place()'s sharing; the input's bytes come from run()'s caller.
    net.values[net.input].kept = true;
    named[graph.inputs[0]] = net.input;
    // Marks Relu nodes already folded into a convolution, so they are not built twice.
    std::vector<bool> fused(graph.nodes.size());
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
      if (fused[i]) continue;
      const OnnxNode& n = graph.nodes[i];
      if (n.inputs.empty() || n.outputs.size() != 1) {
        error = n.name + ": a node without input or with several outputs";
        return false;
      }
      bool ok = false;
      if (n.op == "Conv") {
        const OnnxNode* relu = fused_relu(i);
        // The Relu's index is recovered from its address within graph.nodes.
        if (relu) fused[static_cast<size_t>(relu - graph.nodes.data())] = true;
        ok = conv(n, relu);
      } else if (n.op == "Relu") ok = eltwise(n, dnnl::algorithm::eltwise_relu);
      else if (n.op == "Sigmoid") ok = eltwise(n, dnnl::algorithm::eltwise_logistic);
      else if (n.op == "Add") ok = add(n);
      else if (n.op == "Concat") ok = concat(n);
      else if (n.op == "MaxPool") ok = max_pool(n);
      else if (n.op == "Resize") ok = resize(n);
      else error = n.name + ": the operation " + n.op + " is not one this network uses";
      if (!ok) {
        // Covers a handler that returned false without setting a message.
        if (error.empty()) error = n.name + ": could not be built";
        return false;
      }
    }
    net.output = value(graph.outputs[0]);
    if (net.output == kNone) return false;
    const Dims& out = net.values[net.output].dims;
    // The caller reads the output's rows as they are.
    net.output = as(net.output, memory::desc(out, kF32, Tag::nchw));
    net.values[net.output].kept = true;
    // Buffers are only placed once every step exists, so each value's last_use is final.
    place();
    return true;
  }

  // Each map gets a buffer no other map uses while it is read: a buffer comes
  // free after its map's last reader.
  void place() {
    std::vector<size_t> sizes;
    std::vector<int> free;
    size_t scratch = 0;
    auto take = [&](Value& v) {
      const size_t want = v.desc.get_size();
      auto best = free.end();
      for (auto it = free.begin(); it != free.end(); ++it)
        if (sizes[*it] >= want && (best == free.end() || sizes[*it] < sizes[*best])) best = it;
      if (best == free.end())  // none large enough: the largest grows
        best = std::max_element(free.begin(), free.end(), [&](int a, int b) { return sizes[a] < sizes[b]; });
      if (best == free.end()) {
        sizes.push_back(want);
        v.buffer = static_cast<int>(sizes.size()) - 1;
      } else {
        v.buffer = *best;
        sizes[*best] = std::max(sizes[*best], want);
        free.erase(best);
      }
    };
    for (size_t at = 0; at < net.steps.size(); ++at) {
      Step& s = net.steps[at];
      // One scratchpad serves all steps, since they run one after another; it is sized for the
      // largest.
      scratch = std::max(scratch, s.scratchpad.get_size());
      for (auto [arg, v] : s.values)
        if (arg == DNNL_ARG_DST || arg == DNNL_ARG_TO)
          if (!net.values[v].kept) take(net.values[v]);
      for (auto [arg, v] : s.values) {
        Value& value = net.values[v];
        // A buffer returns to the free list only after the step that last reads its map.
        if (arg != DNNL_ARG_DST && arg != DNNL_ARG_TO && !value.kept && value.last_use == static_cast<int>(at))
          free.push_back(value.buffer);
      }
    }
    for (size_t size : sizes) net.buffers.push_back(aligned_buffer(size));
    net.scratchpad = aligned_buffer(scratch);
    for (Value& v : net.values) {
      // The input gets no handle here, as run() sets it each time; other kept values, the output,
      // get memory oneDNN allocates.
      if (v.buffer != kNone) v.mem = memory(v.desc, net.engine, net.buffers[static_cast<size_t>(v.buffer)].get());
      else if (&v == &net.values[static_cast<size_t>(net.input)]) v.mem = memory(v.desc, net.engine, DNNL_MEMORY_NONE);
      else v.mem = memory(v.desc, net.engine);
    }
    for (Step& s : net.steps) {
      for (auto [arg, v] : s.values) s.args[arg] = net.values[v].mem;
      for (auto& [arg, m] : s.fixed) s.args[arg] = m;
      // Each step views the one shared scratchpad through its own descriptor.
      s.args[DNNL_ARG_SCRATCHPAD] = memory(s.scratchpad, net.engine, net.scratchpad.get());
    }
  }
};

}  // namespace

SegmentationNetwork::SegmentationNetwork(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SegmentationNetwork::~SegmentationNetwork() = default;

// Any dnnl::error thrown while creating primitives or reordering weights becomes the failure
// message.
Result<std::unique_ptr<SegmentationNetwork>, std::string> SegmentationNetwork::build(const OnnxGraph& graph,
                                                                                     int side) {
  auto impl = std::make_unique<Impl>();
  impl->side = side;
  try {
    Builder b{graph, *impl, {}, {}, {}};
    if (!b.build()) return fail(b.error);
  } catch (const dnnl::error& e) {
    return fail(std::string("oneDNN: ") + e.what());
  }
  return std::unique_ptr<SegmentationNetwork>(new SegmentationNetwork(std::move(impl)));
}

// `planes` must hold 3*side*side floats, channel after channel; the shared buffers allow only one
// run at a time.
SegmentationNetwork::Plane SegmentationNetwork::run(const float* planes) {
  Impl& net = *impl_;
  // The input value has no buffer of its own, so its handle points at the caller's planes for this
  // run.
  net.values[net.input].mem.set_data_handle(const_cast<float*>(planes));
  const int threads = omp_get_max_threads();
  for (Step& s : net.steps) {
    // Matches the one-thread creation of matrix-product convolutions, then restores the count for
    // the remaining steps.
    if (s.one_thread) omp_set_num_threads(1);
    s.primitive.execute(net.stream, s.args);
    if (s.one_thread) omp_set_num_threads(threads);
  }
  // Execution may be asynchronous on the stream, so the output is read only after waiting.
  net.stream.wait();
  const Dims& dims = net.values[net.output].dims;
  // Points into the network's output memory, valid until the next run or destruction; rows are
  // dims[3] wide and there are dims[2] of them.
  return {static_cast<const float*>(net.values[net.output].mem.get_data_handle()), static_cast<int>(dims[2]),
          static_cast<int>(dims[3])};
}

}  // namespace pw::background_detail
