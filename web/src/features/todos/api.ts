import { enc, request } from '../../lib/api';
import type { Todo, TodoInput } from './types';

const base = (tripId: string) => `/api/trips/${enc(tripId)}/todos`;

export const listTodos = (tripId: string, signal?: AbortSignal) => request<{ data: Todo[] }>('GET', base(tripId), { signal });
export const createTodo = (tripId: string, body: TodoInput) => request<Todo>('POST', base(tripId), { body });
export const updateTodo = (tripId: string, todoId: string, body: TodoInput) =>
  request<Todo>('PUT', `${base(tripId)}/${enc(todoId)}`, { body });
export const deleteTodo = (tripId: string, todoId: string) => request<void>('DELETE', `${base(tripId)}/${enc(todoId)}`);
export const checkTodo = (tripId: string, todoId: string, done: boolean) =>
  request<Todo>('POST', `${base(tripId)}/${enc(todoId)}/check`, { body: { done } });
