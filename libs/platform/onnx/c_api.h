// The calls of ONNX Runtime's C API this program makes, declared here from the runtime's published
// C API so that nothing of the runtime is needed to build: the library is opened at run time
// (runtime.h) and these are the types of what it hands back.
//
// `OrtApi` is the runtime's table of functions. Its slots never move between releases: a release
// only appends. The table below lists every slot in order up to the last one used; a used slot is
// typed, the others are opaque. API version 10 is the lowest that has every used slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex_onnx::c_api {

// The API version asked for; the runtime answers null when it does not offer it.
inline constexpr std::uint32_t kApiVersion = 10;

// Opaque objects of the runtime.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtThreadingOptions;

enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING = 8,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL = 9,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32 = 12,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64 = 13,
};

enum ONNXType : int {
  ONNX_TYPE_UNKNOWN = 0,
  ONNX_TYPE_TENSOR = 1,
};

enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

enum OrtErrorCode : int { ORT_OK = 0 };

enum GraphOptimizationLevel : int {
  ORT_DISABLE_ALL = 0,
  ORT_ENABLE_BASIC = 1,
  ORT_ENABLE_EXTENDED = 2,
  ORT_ENABLE_ALL = 99,
};

enum OrtAllocatorType : int { OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeDefault = 0 };

struct OrtAllocator {
  std::uint32_t version;
  void* (*Alloc)(OrtAllocator* self, std::size_t size);
  void (*Free)(OrtAllocator* self, void* p);
  const OrtMemoryInfo* (*Info)(const OrtAllocator* self);
};

using OrtLoggingFunction = void (*)(void* param, OrtLoggingLevel severity, const char* category, const char* logid,
                                    const char* code_location, const char* message);

// Threads of a session's pools started by the caller: the runtime hands over the loop each thread
// runs and later asks for the thread to be joined.
using OrtThreadWorkerFn = void (*)(void* ort_worker_fn_param);
struct OrtCustomHandleType {
  char place_holder;
};
using OrtCustomThreadHandle = const OrtCustomHandleType*;
using OrtCustomCreateThreadFn = OrtCustomThreadHandle (*)(void* ort_custom_thread_creation_options,
                                                          OrtThreadWorkerFn ort_thread_worker_fn,
                                                          void* ort_worker_fn_param);
using OrtCustomJoinThreadFn = void (*)(OrtCustomThreadHandle ort_custom_thread_handle);

using OrtStatusPtr = OrtStatus*;

// A slot this program does not call.
using Unused = void (*)();

struct OrtApi {
  OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* msg);                           // 0
  OrtErrorCode (*GetErrorCode)(const OrtStatus* status);                                     // 1
  const char* (*GetErrorMessage)(const OrtStatus* status);                                   // 2
  Unused CreateEnv;                                                                          // 3
  OrtStatusPtr (*CreateEnvWithCustomLogger)(OrtLoggingFunction logging_function, void* logger_param,
                                            OrtLoggingLevel log_severity_level, const char* logid,
                                            OrtEnv** out);                                   // 4
  Unused EnableTelemetryEvents;                                                              // 5
  OrtStatusPtr (*DisableTelemetryEvents)(const OrtEnv* env);                                 // 6
  OrtStatusPtr (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                                OrtSession** out);                                           // 7
  Unused CreateSessionFromArray;                                                             // 8
  OrtStatusPtr (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                      const OrtValue* const* inputs, std::size_t input_len, const char* const* output_names,
                      std::size_t output_names_len, OrtValue** outputs);                    // 9
  OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions** options);                         // 10
  Unused SetOptimizedModelFilePath;                                                          // 11
  Unused CloneSessionOptions;                                                                // 12
  Unused SetSessionExecutionMode;                                                            // 13
  Unused EnableProfiling;                                                                    // 14
  Unused DisableProfiling;                                                                   // 15
  Unused EnableMemPattern;                                                                   // 16
  Unused DisableMemPattern;                                                                  // 17
  Unused EnableCpuMemArena;                                                                  // 18
  Unused DisableCpuMemArena;                                                                 // 19
  Unused SetSessionLogId;                                                                    // 20
  Unused SetSessionLogVerbosityLevel;                                                        // 21
  Unused SetSessionLogSeverityLevel;                                                         // 22
  OrtStatusPtr (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options,
                                                   GraphOptimizationLevel graph_optimization_level);  // 23
  OrtStatusPtr (*SetIntraOpNumThreads)(OrtSessionOptions* options, int intra_op_num_threads);  // 24
  OrtStatusPtr (*SetInterOpNumThreads)(OrtSessionOptions* options, int inter_op_num_threads);  // 25
  Unused CreateCustomOpDomain;                                                               // 26
  Unused CustomOpDomain_Add;                                                                 // 27
  Unused AddCustomOpDomain;                                                                  // 28
  Unused RegisterCustomOpsLibrary;                                                           // 29
  OrtStatusPtr (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);         // 30
  OrtStatusPtr (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);        // 31
  Unused SessionGetOverridableInitializerCount;                                              // 32
  OrtStatusPtr (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index,
                                          OrtTypeInfo** type_info);                          // 33
  OrtStatusPtr (*SessionGetOutputTypeInfo)(const OrtSession* session, std::size_t index,
                                           OrtTypeInfo** type_info);                         // 34
  Unused SessionGetOverridableInitializerTypeInfo;                                           // 35
  OrtStatusPtr (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                      char** value);                                         // 36
  OrtStatusPtr (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                       char** value);                                        // 37
  Unused SessionGetOverridableInitializerName;                                               // 38
  Unused CreateRunOptions;                                                                   // 39
  Unused RunOptionsSetRunLogVerbosityLevel;                                                  // 40
  Unused RunOptionsSetRunLogSeverityLevel;                                                   // 41
  Unused RunOptionsSetRunTag;                                                                // 42
  Unused RunOptionsGetRunLogVerbosityLevel;                                                  // 43
  Unused RunOptionsGetRunLogSeverityLevel;                                                   // 44
  Unused RunOptionsGetRunTag;                                                                // 45
  Unused RunOptionsSetTerminate;                                                             // 46
  Unused RunOptionsUnsetTerminate;                                                           // 47
  Unused CreateTensorAsOrtValue;                                                             // 48
  OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, std::size_t p_data_len,
                                                 const std::int64_t* shape, std::size_t shape_len,
                                                 ONNXTensorElementDataType type, OrtValue** out);  // 49
  Unused IsTensor;                                                                           // 50
  OrtStatusPtr (*GetTensorMutableData)(OrtValue* value, void** out);                         // 51
  Unused FillStringTensor;                                                                   // 52
  Unused GetStringTensorDataLength;                                                          // 53
  Unused GetStringTensorContent;                                                             // 54
  OrtStatusPtr (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info,
                                           const OrtTensorTypeAndShapeInfo** out);           // 55
  OrtStatusPtr (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo* type_info, ONNXType* out);      // 56
  Unused CreateTensorTypeAndShapeInfo;                                                       // 57
  Unused SetTensorElementType;                                                               // 58
  Unused SetDimensions;                                                                      // 59
  OrtStatusPtr (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);  // 60
  OrtStatusPtr (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);  // 61
  OrtStatusPtr (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dim_values,
                                std::size_t dim_values_length);                              // 62
  Unused GetSymbolicDimensions;                                                              // 63
  OrtStatusPtr (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);  // 64
  OrtStatusPtr (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
  Unused GetTypeInfo;                                                                        // 66
  Unused GetValueType;                                                                       // 67
  Unused CreateMemoryInfo;                                                                   // 68
  OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
  Unused CompareMemoryInfo;                                                                  // 70
  Unused MemoryInfoGetName;                                                                  // 71
  Unused MemoryInfoGetId;                                                                    // 72
  Unused MemoryInfoGetMemType;                                                               // 73
  Unused MemoryInfoGetType;                                                                  // 74
  Unused AllocatorAlloc;                                                                     // 75
  OrtStatusPtr (*AllocatorFree)(OrtAllocator* ort_allocator, void* p);                       // 76
  Unused AllocatorGetInfo;                                                                   // 77
  OrtStatusPtr (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                        // 78
  Unused AddFreeDimensionOverride;                                                           // 79
  Unused GetValue;                                                                           // 80
  Unused GetValueCount;                                                                      // 81
  Unused CreateValue;                                                                        // 82
  Unused CreateOpaqueValue;                                                                  // 83
  Unused GetOpaqueValue;                                                                     // 84
  Unused KernelInfoGetAttribute_float;                                                       // 85
  Unused KernelInfoGetAttribute_int64;                                                       // 86
  Unused KernelInfoGetAttribute_string;                                                      // 87
  Unused KernelContext_GetInputCount;                                                        // 88
  Unused KernelContext_GetOutputCount;                                                       // 89
  Unused KernelContext_GetInput;                                                             // 90
  Unused KernelContext_GetOutput;                                                            // 91
  void (*ReleaseEnv)(OrtEnv* input);                                                         // 92
  void (*ReleaseStatus)(OrtStatus* input);                                                   // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* input);                                           // 94
  void (*ReleaseSession)(OrtSession* input);                                                 // 95
  void (*ReleaseValue)(OrtValue* input);                                                     // 96
  Unused ReleaseRunOptions;                                                                  // 97
  void (*ReleaseTypeInfo)(OrtTypeInfo* input);                                               // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input);                   // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* input);                                   // 100
  Unused ReleaseCustomOpDomain;                                                              // 101
  Unused GetDenotationFromTypeInfo;                                                          // 102
  Unused CastTypeInfoToMapTypeInfo;                                                          // 103
  Unused CastTypeInfoToSequenceTypeInfo;                                                     // 104
  Unused GetMapKeyType;                                                                      // 105
  Unused GetMapValueType;                                                                    // 106
  Unused GetSequenceElementType;                                                             // 107
  Unused ReleaseMapTypeInfo;                                                                 // 108
  Unused ReleaseSequenceTypeInfo;                                                            // 109
  Unused SessionEndProfiling;                                                                // 110
  Unused SessionGetModelMetadata;                                                            // 111
  Unused ModelMetadataGetProducerName;                                                       // 112
  Unused ModelMetadataGetGraphName;                                                          // 113
  Unused ModelMetadataGetDomain;                                                             // 114
  Unused ModelMetadataGetDescription;                                                        // 115
  Unused ModelMetadataLookupCustomMetadataMap;                                               // 116
  Unused ModelMetadataGetVersion;                                                            // 117
  Unused ReleaseModelMetadata;                                                               // 118
  Unused CreateEnvWithGlobalThreadPools;                                                     // 119
  Unused DisablePerSessionThreads;                                                           // 120
  Unused CreateThreadingOptions;                                                             // 121
  Unused ReleaseThreadingOptions;                                                            // 122
  Unused ModelMetadataGetCustomMetadataMapKeys;                                              // 123
  Unused AddFreeDimensionOverrideByName;                                                     // 124
  Unused GetAvailableProviders;                                                              // 125
  Unused ReleaseAvailableProviders;                                                          // 126
  Unused GetStringTensorElementLength;                                                       // 127
  Unused GetStringTensorElement;                                                             // 128
  Unused FillStringTensorElement;                                                            // 129
  OrtStatusPtr (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* config_key,
                                       const char* config_value);                            // 130
  Unused CreateAllocator;                                                                    // 131
  Unused ReleaseAllocator;                                                                   // 132
  Unused RunWithBinding;                                                                     // 133
  Unused CreateIoBinding;                                                                    // 134
  Unused ReleaseIoBinding;                                                                   // 135
  Unused BindInput;                                                                          // 136
  Unused BindOutput;                                                                         // 137
  Unused BindOutputToDevice;                                                                 // 138
  Unused GetBoundOutputNames;                                                                // 139
  Unused GetBoundOutputValues;                                                               // 140
  Unused ClearBoundInputs;                                                                   // 141
  Unused ClearBoundOutputs;                                                                  // 142
  Unused TensorAt;                                                                           // 143
  Unused CreateAndRegisterAllocator;                                                         // 144
  Unused SetLanguageProjection;                                                              // 145
  Unused SessionGetProfilingStartTimeNs;                                                     // 146
  Unused SetGlobalIntraOpNumThreads;                                                         // 147
  Unused SetGlobalInterOpNumThreads;                                                         // 148
  Unused SetGlobalSpinControl;                                                               // 149
  Unused AddInitializer;                                                                     // 150
  Unused CreateEnvWithCustomLoggerAndGlobalThreadPools;                                      // 151
  Unused SessionOptionsAppendExecutionProvider_CUDA;                                         // 152
  Unused SessionOptionsAppendExecutionProvider_ROCM;                                         // 153
  Unused SessionOptionsAppendExecutionProvider_OpenVINO;                                     // 154
  Unused SetGlobalDenormalAsZero;                                                            // 155
  Unused CreateArenaCfg;                                                                     // 156
  Unused ReleaseArenaCfg;                                                                    // 157
  Unused ModelMetadataGetGraphDescription;                                                   // 158
  Unused SessionOptionsAppendExecutionProvider_TensorRT;                                     // 159
  Unused SetCurrentGpuDeviceId;                                                              // 160
  Unused GetCurrentGpuDeviceId;                                                              // 161
  Unused KernelInfoGetAttributeArray_float;                                                  // 162
  Unused KernelInfoGetAttributeArray_int64;                                                  // 163
  Unused CreateArenaCfgV2;                                                                   // 164
  Unused AddRunConfigEntry;                                                                  // 165
  Unused CreatePrepackedWeightsContainer;                                                    // 166
  Unused ReleasePrepackedWeightsContainer;                                                   // 167
  Unused CreateSessionWithPrepackedWeightsContainer;                                         // 168
  Unused CreateSessionFromArrayWithPrepackedWeightsContainer;                                // 169
  Unused SessionOptionsAppendExecutionProvider_TensorRT_V2;                                  // 170
  Unused CreateTensorRTProviderOptions;                                                      // 171
  Unused UpdateTensorRTProviderOptions;                                                      // 172
  Unused GetTensorRTProviderOptionsAsString;                                                 // 173
  Unused ReleaseTensorRTProviderOptions;                                                     // 174
  Unused EnableOrtCustomOps;                                                                 // 175
  Unused RegisterAllocator;                                                                  // 176
  Unused UnregisterAllocator;                                                                // 177
  Unused IsSparseTensor;                                                                     // 178
  Unused CreateSparseTensorAsOrtValue;                                                       // 179
  Unused FillSparseTensorCoo;                                                                // 180
  Unused FillSparseTensorCsr;                                                                // 181
  Unused FillSparseTensorBlockSparse;                                                        // 182
  Unused CreateSparseTensorWithValuesAsOrtValue;                                             // 183
  Unused UseCooIndices;                                                                      // 184
  Unused UseCsrIndices;                                                                      // 185
  Unused UseBlockSparseIndices;                                                              // 186
  Unused GetSparseTensorFormat;                                                              // 187
  Unused GetSparseTensorValuesTypeAndShape;                                                  // 188
  Unused GetSparseTensorValues;                                                              // 189
  Unused GetSparseTensorIndicesTypeShape;                                                    // 190
  Unused GetSparseTensorIndices;                                                             // 191
  Unused HasValue;                                                                           // 192
  Unused KernelContext_GetGPUComputeStream;                                                  // 193
  Unused GetTensorMemoryInfo;                                                                // 194
  Unused GetExecutionProviderApi;                                                            // 195
  OrtStatusPtr (*SessionOptionsSetCustomCreateThreadFn)(OrtSessionOptions* options,
                                                        OrtCustomCreateThreadFn ort_custom_create_thread_fn);  // 196
  OrtStatusPtr (*SessionOptionsSetCustomThreadCreationOptions)(OrtSessionOptions* options,
                                                               void* ort_custom_thread_creation_options);  // 197
  OrtStatusPtr (*SessionOptionsSetCustomJoinThreadFn)(OrtSessionOptions* options,
                                                      OrtCustomJoinThreadFn ort_custom_join_thread_fn);  // 198
};

// The library's entry point, found with dlsym under the name "OrtGetApiBase".
struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using OrtGetApiBaseFn = const OrtApiBase* (*)();

// The slots keep the places the runtime gives them.
static_assert(offsetof(OrtApi, CreateEnvWithCustomLogger) / sizeof(void*) == 4);
static_assert(offsetof(OrtApi, Run) / sizeof(void*) == 9);
static_assert(offsetof(OrtApi, SetInterOpNumThreads) / sizeof(void*) == 25);
static_assert(offsetof(OrtApi, SessionGetOutputName) / sizeof(void*) == 37);
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) / sizeof(void*) == 49);
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) / sizeof(void*) == 65);
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) / sizeof(void*) == 78);
static_assert(offsetof(OrtApi, ReleaseCustomOpDomain) / sizeof(void*) == 101);
static_assert(offsetof(OrtApi, AddSessionConfigEntry) / sizeof(void*) == 130);
static_assert(offsetof(OrtApi, GetSparseTensorIndices) / sizeof(void*) == 191);
static_assert(offsetof(OrtApi, SessionOptionsSetCustomJoinThreadFn) / sizeof(void*) == 198);

}  // namespace orvex_onnx::c_api
