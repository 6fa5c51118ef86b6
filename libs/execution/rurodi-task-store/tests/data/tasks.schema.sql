CREATE TABLE templates (
    id TEXT PRIMARY KEY,
    version INTEGER NOT NULL,
    system_prompt TEXT NOT NULL,
    context TEXT NOT NULL,
    tools_json TEXT NOT NULL,
    required_children_json TEXT NOT NULL DEFAULT '[]',
    verification_policy_json TEXT NOT NULL DEFAULT '{}',
    workflow_json TEXT,
    updated_at TEXT NOT NULL
);
CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES tasks(id),
    parent_relation TEXT,
    spawn_call_id TEXT,
    template_id TEXT NOT NULL,
    template_version INTEGER NOT NULL,
    system_prompt TEXT NOT NULL,
    context TEXT NOT NULL,
    prompt TEXT NOT NULL,
    tools_json TEXT NOT NULL,
    required_children_json TEXT NOT NULL DEFAULT '[]',
    verification_policy_json TEXT NOT NULL DEFAULT '{}',
    workflow_json TEXT,
    status TEXT NOT NULL,
    outcome TEXT,
    wait_kind TEXT,
    wait_call_id TEXT,
    result_json TEXT,
    artifacts_json TEXT NOT NULL DEFAULT '[]',
    blockers_json TEXT NOT NULL DEFAULT '[]',
    error TEXT,
    turn_count INTEGER NOT NULL DEFAULT 0,
    completion_retries INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL, paused_at TEXT, priority_override INTEGER, stale_reason TEXT, interactive INTEGER NOT NULL DEFAULT 0, host TEXT, host_ref TEXT,
    UNIQUE(parent_id, spawn_call_id)
);
CREATE TABLE task_todos (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    title TEXT NOT NULL,
    details TEXT,
    status TEXT NOT NULL,
    result_json TEXT,
    evidence_json TEXT NOT NULL DEFAULT '[]',
    superseded_by_json TEXT NOT NULL DEFAULT '[]',
    source_call_id TEXT,
    source_index INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(task_id, source_call_id, source_index)
);
CREATE INDEX task_todos_task_position ON task_todos(task_id, position, created_at);
CREATE TABLE task_notes (
    id TEXT PRIMARY KEY,
    root_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    owner_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    content TEXT NOT NULL,
    scope TEXT NOT NULL,
    source_call_id TEXT,
    source_index INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(owner_task_id, source_call_id, source_index)
);
CREATE INDEX task_notes_root_created ON task_notes(root_task_id, created_at, id);
CREATE TABLE context_facts (
    id TEXT PRIMARY KEY,
    root_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    owner_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value_json TEXT NOT NULL,
    schema_id TEXT NOT NULL,
    authority TEXT NOT NULL CHECK(authority IN ('agent', 'system', 'user')),
    scope TEXT NOT NULL CHECK(scope IN ('subtree', 'run')),
    version INTEGER NOT NULL,
    source TEXT NOT NULL,
    superseded_by_id TEXT REFERENCES context_facts(id),
    created_at TEXT NOT NULL,
    UNIQUE(root_task_id, key, version)
);
CREATE UNIQUE INDEX context_facts_current_run_key ON context_facts(root_task_id, key)
    WHERE scope='run' AND superseded_by_id IS NULL;
CREATE UNIQUE INDEX context_facts_current_subtree_key ON context_facts(owner_task_id, key)
    WHERE scope='subtree' AND superseded_by_id IS NULL;
CREATE TABLE artifacts (
    id TEXT PRIMARY KEY,
    producer_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    artifact_type TEXT NOT NULL,
    schema_version INTEGER NOT NULL,
    reference_json TEXT NOT NULL,
    reference_hash TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE(producer_task_id, reference_hash)
);
CREATE TABLE todo_delegations (
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    child_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    PRIMARY KEY(todo_id, child_task_id)
);
CREATE TABLE todo_dependencies (
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    prerequisite_todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    PRIMARY KEY(todo_id, prerequisite_todo_id),
    CHECK(todo_id != prerequisite_todo_id)
);
CREATE TABLE task_plan_items (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    local_ref TEXT NOT NULL,
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    template_id TEXT,
    prompt TEXT,
    inputs_json TEXT NOT NULL DEFAULT '{}',
    max_attempts INTEGER NOT NULL DEFAULT 1,
    revision_depth INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    PRIMARY KEY(task_id, local_ref),
    UNIQUE(todo_id),
    CHECK((template_id IS NULL AND prompt IS NULL) OR (template_id IS NOT NULL AND prompt IS NOT NULL))
);
CREATE TABLE workflow_runs (
    id TEXT PRIMARY KEY,
    owner_task_id TEXT NOT NULL UNIQUE REFERENCES tasks(id) ON DELETE CASCADE,
    definition_json TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending', 'running', 'completed', 'failed')),
    output_json TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE workflow_node_instances (
    id TEXT PRIMARY KEY,
    workflow_run_id TEXT NOT NULL REFERENCES workflow_runs(id) ON DELETE CASCADE,
    parent_instance_id TEXT REFERENCES workflow_node_instances(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL,
    node_type TEXT NOT NULL CHECK(node_type IN ('task', 'sequence', 'parallel', 'loop')),
    iteration_path TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending', 'running', 'completed', 'failed')),
    child_task_id TEXT REFERENCES tasks(id),
    output_json TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(workflow_run_id, node_id, iteration_path)
);
CREATE INDEX workflow_node_instances_run_status ON workflow_node_instances(workflow_run_id, status);
CREATE TABLE workflow_loop_iterations (
    id TEXT PRIMARY KEY,
    workflow_run_id TEXT NOT NULL REFERENCES workflow_runs(id) ON DELETE CASCADE,
    loop_node_id TEXT NOT NULL,
    parent_iteration_path TEXT NOT NULL,
    iteration INTEGER NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('running', 'completed', 'failed')),
    accumulator_before_json TEXT NOT NULL,
    accumulator_after_json TEXT,
    body_output_json TEXT,
    predicate_matched INTEGER,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(workflow_run_id, loop_node_id, parent_iteration_path, iteration)
);
CREATE TABLE input_requests (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    tool_call_id TEXT NOT NULL,
    question TEXT NOT NULL,
    scope TEXT NOT NULL CHECK(scope IN ('subtree', 'run')),
    status TEXT NOT NULL CHECK(status IN ('pending', 'answered', 'cancelled')),
    response TEXT,
    created_at TEXT NOT NULL,
    answered_at TEXT,
    UNIQUE(task_id, tool_call_id)
);
CREATE UNIQUE INDEX input_requests_one_pending ON input_requests(task_id) WHERE status='pending';
CREATE TABLE task_dependencies (
    waiter_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    target_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    PRIMARY KEY(waiter_id, target_id)
);
CREATE TABLE messages (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    sequence INTEGER NOT NULL,
    payload_json TEXT NOT NULL,
    PRIMARY KEY(task_id, sequence)
);
CREATE TABLE model_invocations (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    model TEXT,
    status TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    cached_input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    price_currency TEXT,
    input_price_per_million REAL,
    cached_input_price_per_million REAL,
    output_price_per_million REAL,
    created_at TEXT NOT NULL,
    finished_at TEXT
);
CREATE TABLE tool_calls (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    call_id TEXT NOT NULL,
    name TEXT NOT NULL,
    arguments_json TEXT NOT NULL,
    status TEXT NOT NULL,
    result_json TEXT,
    child_task_id TEXT REFERENCES tasks(id),
    completed_at TEXT,
    PRIMARY KEY(task_id, call_id)
);
CREATE TABLE task_verification_commands (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    label TEXT NOT NULL,
    program TEXT NOT NULL,
    args_json TEXT NOT NULL,
    cwd TEXT,
    stdin_text TEXT,
    expect_stdout_json TEXT NOT NULL DEFAULT '[]',
    expect_stderr_json TEXT NOT NULL DEFAULT '[]',
    source_call_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY(task_id, position),
    UNIQUE(task_id, label)
);
CREATE TABLE verification_command_revisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    context_key TEXT NOT NULL,
    label TEXT NOT NULL,
    prior_command_json TEXT NOT NULL,
    replacement_command_json TEXT NOT NULL,
    source_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    source_call_id TEXT NOT NULL,
    failed_receipt_call_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE INDEX verification_command_revisions_lookup
    ON verification_command_revisions(root_task_id, context_key, label, id);
CREATE TABLE events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE execution_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    kind TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    projection_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE(task_id, version)
);
CREATE INDEX execution_events_task_version ON execution_events(task_id, version);
CREATE TABLE task_attempts (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    lease_token TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL CHECK(status IN ('running', 'checkpointed', 'completed', 'failed', 'blocked', 'cancelled', 'interrupted')),
    started_at TEXT NOT NULL,
    finished_at TEXT,
    UNIQUE(task_id, ordinal)
);
CREATE UNIQUE INDEX task_attempts_one_running ON task_attempts(task_id) WHERE status='running';
CREATE INDEX tasks_host_ref ON tasks(host, host_ref);
